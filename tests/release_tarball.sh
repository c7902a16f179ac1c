# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by the tests that build the release, run from the top of the tree.
# release_tarball <file> <version> makes the release's tarball, its files in
# budilnik-<version>/, as the README makes it of the release's tag with git archive (which
# leaves debian/ out): here of the commit checked out with the changes made since to the
# files git knows, or, in a release tarball's tree, of the tree without its build folders.
release_tarball() {
    local prefix=budilnik-$2 tree
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        # The changes are taken into an index of the tarball's own, so that tests beside this
        # one, and git, keep the checkout's.
        cp "$(git rev-parse --git-path index)" "$1.index"
        GIT_INDEX_FILE="$1.index" git add --update
        tree=$(GIT_INDEX_FILE="$1.index" git write-tree)
        rm "$1.index"
        git archive --format=tar.gz --prefix="$prefix/" -o "$1" "$tree"
    else
        tar --create --exclude='./build*' --exclude='./obj-*' --exclude=./debian \
            --transform="s,^\.,$prefix," . |
            gzip -9n >"$1"
    fi
}

# SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
#
# SPDX-License-Identifier: GPL-3.0-or-later

# Sourced by run.sh and test.sh: installs what is missing on Debian 12 and builds.
# With "tests" as its argument it also installs and prepares what the tests need.

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(cmake ninja-build g++ pkgconf qt6-base-dev qt6-base-private-dev qt6-qpa-plugins qt6-wayland
    libgl-dev libpulse-dev libxcb1-dev librsvg2-bin fonts-liberation2 fonts-dejavu-core)
if [ "${1:-}" = tests ]; then
    packages+=(clang-format xvfb xauth x11-utils xdotool pulseaudio pulseaudio-utils dbus locales clang libclang-rt-14-dev
        desktop-file-utils appstream dpkg-dev lintian reuse mmdebstrap man-db python3-dbusmock openbox weston pipewire pipewire-pulse wireplumber
        dunst xfce4-notifyd
        at-spi2-core python3-gi gir1.2-atspi-2.0 debhelper locales-all autopkgtest
        gnome-shell mutter gjs xwayland xdg-desktop-portal xdg-desktop-portal-gnome xdg-desktop-portal-gtk
        kwin-wayland plasma-workspace plasma-desktop kactivitymanagerd libkf5service-bin qtwayland5 xdg-desktop-portal-kde
        sway wtype grim)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ "${1:-}" = tests ]; then
    # The tests read real regional settings of these two locales.
    for l in ru_RU en_US; do
        locale -a 2>/dev/null | grep -qx "$l.utf8" || as_root localedef -i "$l" -f UTF-8 "$l.UTF-8"
    done
fi

cmake --preset default >/dev/null
# The run command needs the program alone; the test command builds the tests as well.
if [ "${1:-}" = tests ]; then
    cmake --build --preset default
else
    cmake --build --preset default --target Project1
fi

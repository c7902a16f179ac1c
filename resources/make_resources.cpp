// SPDX-FileCopyrightText: 2026 Budilnik developers <maintainers@budilnik.org>
//
// SPDX-License-Identifier: GPL-3.0-or-later

// Synthesizes the program's three clips and its bell picture, the same bytes on every run.
// Usage: make_resources <output folder>

#include "resources/ClipNames.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Builds each output whole in memory as a byte vector, then writes it to the folder. The put
// functions append little-endian fields; the three clip makers compute samples frame by frame at
// one shared rate and hand them to wave, which puts the headers in front, while bell paints a grid
// of palette indices and encodes it as a bitmap itself. main writes the picture first, then the
// clips, and stops at the first failure.
constexpr int rate = 22050;
constexpr double pi = 3.14159265358979323846;

using Bytes = std::vector<std::uint8_t>;

// Keeps the low 16 bits of the value, low byte first whatever the host's byte order.
void put16(Bytes &b, unsigned v)
{
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes &b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void putTag(Bytes &b, const char *tag)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(tag[i]));
}

// A small deterministic noise source for the strike of the anvil.
struct Noise {
    std::uint32_t state = 12345;
    double next()
    {
        // The multiplication wraps modulo 2^32 by design. The top 24 bits, the better mixed ones,
        // are scaled to the range from -1 up to but not including 1.
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 23) - 1.0;
    }
};

// A RIFF/WAVE file: the 16-byte "fmt " chunk, the "data" chunk, then any extra chunks.
Bytes wave(int channels, int bits, const Bytes &data, const Bytes &extra = {})
{
    Bytes b;
    putTag(b, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk with
    // its header, 8 for the data header. No pad byte is added, so data must have an even length,
    // as the clips' 4420, 24032 and 50688 bytes do.
    put32(b, std::uint32_t(4 + 24 + 8 + data.size() + extra.size()));
    putTag(b, "WAVE");
    putTag(b, "fmt ");
    put32(b, 16);
    put16(b, 1);
    put16(b, unsigned(channels));
    put32(b, rate);
    put32(b, std::uint32_t(rate * channels * bits / 8));
    put16(b, unsigned(channels * bits / 8));
    put16(b, unsigned(bits));
    putTag(b, "data");
    put32(b, std::uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

void put16Sample(Bytes &b, double v)
{
    // Scaling by 32767 keeps both ends within 16 bits: -1.0 becomes -32767, stored as the bytes 01
    // 80.
    const int s = int(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    put16(b, unsigned(std::uint16_t(std::int16_t(s))));
}

// An anvil strike: a noisy hit and a few inharmonic partials dying away fast.
Bytes anvil()
{
    constexpr int frames = 4420;
    // Each row is a frequency in hertz, an amplitude and a decay rate per second.
    const double partials[][3] = {
        {1187, 1.0, 22}, {2741, 0.6, 30}, {4129, 0.4, 38}, {5373, 0.25, 45}};
    Noise noise;
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double v = noise.next() * 0.5 * std::exp(-t * 400);
        for (const auto &p : partials)
            v += p[1] * std::sin(2 * pi * p[0] * t) * std::exp(-t * p[2]);
        // Ramps over the first 20 and last 200 frames avoid clicks. The amplitudes add up to at
        // most 2.75 with the noise, and 0.35 brings that to 0.9625, below the clamp.
        v *= 0.35 * std::min(1.0, i / 20.0) * std::min(1.0, (frames - i) / 200.0);
        // 8-bit WAV samples are unsigned with silence at 128, so the range here is 1 to 255.
        data.push_back(std::uint8_t(std::lround(128 + std::clamp(v, -1.0, 1.0) * 127)));
    }
    return wave(1, 8, data);
}

// A short signal: two rising tones, each with a soft attack and release.
Bytes signal()
{
    constexpr int frames = 12016;
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const bool second = i >= frames / 2;
        const double f = second ? 1318.5 : 987.8;
        // Time since the current tone began; the second starts at frame 6008, about 0.27 s in.
        const double local = second ? t - double(frames / 2) / rate : t;
        // The attack and the release each last 5 ms and reach zero where the tones meet, which
        // hides the jump in frequency.
        const double envelope = std::min(1.0, local * 200) * std::exp(-local * 4) *
                                std::min(1.0, (double(frames / 2) / rate - local) * 200);
        const double v = std::sin(2 * pi * f * t) + 0.3 * std::sin(2 * pi * 2 * f * t);
        put16Sample(data, 0.55 * envelope * v);
    }
    return wave(1, 16, data);
}

// Chimes: three bells struck one after another, spread from left to right.
Bytes chimes()
{
    constexpr int frames = 12672;
    // Each row is a frequency, a starting time in seconds and a position from 0 (left) to 1
    // (right): the last bell gives 0.2 of its tone to the left and 0.8 to the right.
    const double bells[][3] = {{1046.5, 0.0, 0.2}, {1318.5, 0.12, 0.5}, {1568.0, 0.24, 0.8}};
    Bytes data;
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        double left = 0;
        double right = 0;
        for (const auto &b : bells) {
            const double local = t - b[1];
            // A bell not yet struck must be skipped: with a negative time the decay would grow
            // instead of fading.
            if (local < 0)
                continue;
            const double tone =
                (std::sin(2 * pi * b[0] * local) + 0.4 * std::sin(2 * pi * 2.76 * b[0] * local)) *
                std::exp(-local * 6) * std::min(1.0, local * 500);
            left += tone * (1 - b[2]);
            right += tone * b[2];
        }
        const double fade = std::min(1.0, (frames - i) / 300.0);
        // Stereo frames are interleaved, left sample first.
        put16Sample(data, 0.3 * left * fade);
        put16Sample(data, 0.3 * right * fade);
    }
    Bytes info;
    std::string text = "Budilnik chimes, synthesized";
    text.resize(28, '\0');
    putTag(info, "LIST");
    // The sizes depend on each other: 28 bytes of text, plus 4 for "INFO" and 8 for the ISFT
    // header, make 40. A longer text needs both numbers and the resize changed.
    put32(info, 40);
    putTag(info, "INFO");
    putTag(info, "ISFT");
    put32(info, 28);
    info.insert(info.end(), text.begin(), text.end());
    return wave(2, 16, data, info);
}

// The bell picture: 32 x 32 pixels, 16 colours, a yellow ringing bell on silver.
Bytes bell()
{
    const std::uint32_t palette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080,
                                       0x008080, 0xC0C0C0, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00,
                                       0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    enum { black = 0, olive = 3, silver = 7, grey = 8, yellow = 11, white = 15 };
    int px[32][32];
    // The ground must stay silver down to the bottom-left pixel, whose colour is taken as the
    // transparent one when the picture is used.
    for (auto &row : px)
        for (int &p : row)
            p = silver;
    // The body: a dome widening to a rim, outlined in black, lit from the left.
    for (int y = 6; y <= 23; ++y) {
        // The last row is the widest the grid can hold: at y = 23 half is 15.64, giving columns 0
        // to 31. A wider rim would write outside px.
        const double half = 4 + (y - 6) * 0.42 + (y > 18 ? (y - 18) * 0.9 : 0);
        const int from = int(std::lround(15.5 - half));
        const int to = int(std::lround(15.5 + half));
        for (int x = from; x <= to; ++x) {
            const bool edge = x == from || x == to || y == 6 || y == 23;
            px[y][x] = edge ? black : (x < from + 3 ? white : (x > to - 3 ? olive : yellow));
        }
    }
    for (int x = 14; x <= 17; ++x)
        px[4][x] = px[5][x] = black;
    px[4][15] = px[4][16] = yellow;
    // The clapper below the rim.
    for (int y = 24; y <= 26; ++y)
        for (int x = 14; x <= 17; ++x)
            px[y][x] = (y == 26 || x == 14 || x == 17) ? black : olive;
    // Short strokes around the bell: it rings.
    const int strokes[][4] = {{3, 10, 6, 12},   {2, 16, 5, 16},   {3, 22, 6, 20},
                              {28, 10, 25, 12}, {29, 16, 26, 16}, {28, 22, 25, 20}};
    for (const auto &s : strokes) {
        for (int k = 0; k <= 3; ++k) {
            // Integer division steps along the stroke in four points: the first one visits (3,10),
            // (4,10), (5,11) and (6,12).
            const int x = s[0] + (s[2] - s[0]) * k / 3;
            const int y = s[1] + (s[3] - s[1]) * k / 3;
            px[y][x] = grey;
        }
    }

    Bytes b;
    b.push_back('B');
    b.push_back('M');
    // File header, info header, 16 palette entries of 4 bytes, and 32 rows of 16 bytes: 630 in
    // all, with the pixels starting at 118.
    put32(b, 14 + 40 + 64 + 32 * 16);
    put32(b, 0);
    put32(b, 14 + 40 + 64);
    put32(b, 40);
    put32(b, 32);
    put32(b, 32);
    put16(b, 1);
    put16(b, 4);
    put32(b, 0);
    put32(b, 32 * 16);
    put32(b, 2835);
    put32(b, 2835);
    put32(b, 16);
    put32(b, 16);
    for (std::uint32_t c : palette)
        put32(b, c);
    // A positive height means the rows are stored bottom up. Two pixels share a byte, the left one
    // in the high half, and a 16-byte row needs no padding to a multiple of four.
    for (int y = 31; y >= 0; --y)
        for (int x = 0; x < 32; x += 2)
            b.push_back(std::uint8_t(px[y][x] << 4 | px[y][x + 1]));
    return b;
}

bool write(const std::string &path, const Bytes &bytes)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write, and its own result
    // counts because buffered bytes may fail only then.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    // The clips in the order of their list.
    Bytes (*const makers[])() = {anvil, signal, chimes};
    // makers and clipNames are paired by position; this catches a differing count, but not a
    // differing order.
    static_assert(std::size(makers) == std::size(clipNames));
    bool ok = write(dir + "/bell.bmp", bell());
    for (std::size_t i = 0; ok && i < std::size(clipNames); ++i)
        ok = write(dir + "/" + clipNames[i] + ".wav", makers[i]());
    if (!ok)
        std::perror(dir.c_str());
    return ok ? 0 : 1;
}

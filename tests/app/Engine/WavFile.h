/*
 * Loads a whole WAVE file into memory, checks the RIFF header and walks the chunks, copying out
 * the format fields and any 32-bit float samples. On failure read() returns early with ok still
 * false, and fields from chunks already passed may be filled in.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstring>
#include <vector>

// What a standard reader finds in a WAVE file: the format chunk's fields and the float samples.
struct WavFile {
    bool ok = false;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint32_t dataBytes = 0;
    std::vector<float> samples;

    static WavFile read(const QString& path)
    {
        WavFile w;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return w;
        const QByteArray b = f.readAll();
        auto u32 = [&](qsizetype at) {
            uint32_t v = 0;
            std::memcpy(&v, b.constData() + at, 4);
            return v;
        };
        auto u16 = [&](qsizetype at) {
            uint16_t v = 0;
            std::memcpy(&v, b.constData() + at, 2);
            return v;
        };
        if (b.size() < 12 || b.left(4) != "RIFF" || b.mid(8, 4) != "WAVE" || u32(4) != uint32_t(b.size() - 8))
            return w;
        bool haveFormat = false;
        // The loop needs eight bytes for a chunk's tag and size, so a shorter tail is ignored.
        for (qsizetype p = 12; p + 8 <= b.size();) {
            const QByteArray tag = b.mid(p, 4);
            const uint32_t size = u32(p + 4);
            if (p + 8 + qsizetype(size) > b.size())
                return w;
            if (tag == "fmt ") {
                w.formatTag = u16(p + 8);
                w.channels = u16(p + 10);
                w.sampleRate = u32(p + 12);
                w.bitsPerSample = u16(p + 22);
                haveFormat = true;
            } else if (tag == "data") {
                w.dataBytes = size;
                // Needs the format chunk first: a data chunk ahead of it sets dataBytes but leaves
                // samples empty.
                if (w.formatTag == 3 && w.bitsPerSample == 32) {
                    w.samples.resize(size / 4);
                    std::memcpy(w.samples.data(), b.constData() + p + 8, w.samples.size() * 4);
                }
            }
            // Chunks are padded to even length: a size of 5 moves on by 8 + 5 + 1 = 14.
            p += 8 + size + (size & 1);
        }
        w.ok = haveFormat;
        return w;
    }
};

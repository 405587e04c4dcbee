// A build step: copies a TrueType/OpenType font under another family name.
//   font_rename IN OUT FAMILY POSTSCRIPT_NAME
// The names table is rebuilt with FAMILY as the family, typographic family and full name and
// POSTSCRIPT_NAME as the PostScript name; every other table is copied as it is. Table checksums and
// the font's checksum adjustment are computed again, so the result is a well-formed font.
//
// The app bundles its icon font under a name of its own: a font of the same family installed on the
// desktop would otherwise be chosen instead (with code points of another version, or as a WOFF2 that
// is decompressed at every start).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint32_t read16(const Bytes &b, size_t at)
{
    if (at + 2 > b.size())
        throw std::runtime_error("truncated font");
    return uint32_t(b[at]) << 8 | b[at + 1];
}

uint32_t read32(const Bytes &b, size_t at)
{
    return read16(b, at) << 16 | read16(b, at + 2);
}

void put16(Bytes &b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void put32(Bytes &b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}

void set32(Bytes &b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

uint32_t checksum(const Bytes &b, size_t from, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; ++k)
            word = word << 8 | (i + k < length ? b[from + i + k] : 0);
        sum += word;
    }
    return sum;
}

struct Table
{
    uint32_t tag;
    Bytes data;
};

uint32_t tagOf(const char *name)
{
    return uint32_t(uint8_t(name[0])) << 24 | uint32_t(uint8_t(name[1])) << 16 |
           uint32_t(uint8_t(name[2])) << 8 | uint8_t(name[3]);
}

// The names table with the family names replaced (format 0; language-tag records are dropped).
Bytes renamedNames(const Bytes &name, const std::string &family, const std::string &postscript)
{
    const uint32_t count = read16(name, 2);
    const uint32_t storage = read16(name, 4);
    struct Record
    {
        uint32_t platform, encoding, language, id;
        Bytes text;
    };
    std::vector<Record> records;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 6 + size_t(i) * 12;
        Record r{read16(name, at), read16(name, at + 2), read16(name, at + 4), read16(name, at + 6), {}};
        const uint32_t length = read16(name, at + 8), offset = read16(name, at + 10);
        if (storage + offset + length > name.size())
            throw std::runtime_error("a name lies outside its table");
        if (r.language >= 0x8000)
            continue; // a language tag of format 1
        r.text.assign(name.begin() + storage + offset, name.begin() + storage + offset + length);
        const std::string *replacement = nullptr;
        if (r.id == 1 || r.id == 4 || r.id == 16 || r.id == 21)
            replacement = &family;
        else if (r.id == 6)
            replacement = &postscript;
        if (replacement) {
            r.text.clear();
            const bool wide = r.platform == 0 || r.platform == 3; // UTF-16BE; Macintosh names are 8-bit
            for (char c : *replacement) {
                if (wide)
                    r.text.push_back(0);
                r.text.push_back(uint8_t(c));
            }
        }
        records.push_back(std::move(r));
    }
    Bytes out;
    put16(out, 0);
    put16(out, uint32_t(records.size()));
    put16(out, uint32_t(6 + records.size() * 12));
    Bytes strings;
    for (const Record &r : records) {
        put16(out, r.platform);
        put16(out, r.encoding);
        put16(out, r.language);
        put16(out, r.id);
        put16(out, uint32_t(r.text.size()));
        put16(out, uint32_t(strings.size()));
        strings.insert(strings.end(), r.text.begin(), r.text.end());
    }
    out.insert(out.end(), strings.begin(), strings.end());
    return out;
}

Bytes renamedFont(const Bytes &font, const std::string &family, const std::string &postscript)
{
    const uint32_t version = read32(font, 0);
    const uint32_t count = read16(font, 4);
    std::vector<Table> tables;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 12 + size_t(i) * 16;
        const uint32_t tag = read32(font, at), offset = read32(font, at + 8), length = read32(font, at + 12);
        if (size_t(offset) + length > font.size())
            throw std::runtime_error("a table lies outside the file");
        tables.push_back({tag, Bytes(font.begin() + offset, font.begin() + offset + length)});
    }
    bool named = false;
    for (Table &t : tables) {
        if (t.tag == tagOf("name")) {
            t.data = renamedNames(t.data, family, postscript);
            named = true;
        } else if (t.tag == tagOf("head")) {
            if (t.data.size() < 12)
                throw std::runtime_error("short head table");
            set32(t.data, 8, 0); // the adjustment, computed over the whole file below
        }
    }
    if (!named)
        throw std::runtime_error("the font has no names table");

    Bytes out;
    put32(out, version);
    put16(out, count);
    for (size_t at : {6u, 8u, 10u})
        put16(out, read16(font, at)); // searchRange, entrySelector, rangeShift depend on the count only
    size_t offset = 12 + size_t(count) * 16;
    std::vector<size_t> offsets;
    for (const Table &t : tables) {
        offsets.push_back(offset);
        offset += (t.data.size() + 3) & ~size_t(3);
    }
    for (size_t i = 0; i < tables.size(); ++i) {
        put32(out, tables[i].tag);
        put32(out, checksum(tables[i].data, 0, tables[i].data.size()));
        put32(out, uint32_t(offsets[i]));
        put32(out, uint32_t(tables[i].data.size()));
    }
    size_t headAt = 0;
    for (size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].tag == tagOf("head"))
            headAt = offsets[i];
        out.insert(out.end(), tables[i].data.begin(), tables[i].data.end());
        out.resize((out.size() + 3) & ~size_t(3), 0);
    }
    if (headAt)
        set32(out, headAt + 8, 0xB1B0AFBAu - checksum(out, 0, out.size()));
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fputs("usage: font_rename IN OUT FAMILY POSTSCRIPT_NAME\n", stderr);
        return 2;
    }
    try {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in)
            throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const Bytes font((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const Bytes renamed = renamedFont(font, argv[3], argv[4]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(renamed.data()), std::streamsize(renamed.size()));
        if (!out)
            throw std::runtime_error(std::string("cannot write ") + argv[2]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "font_rename: %s\n", e.what());
        return 1;
    }
    return 0;
}

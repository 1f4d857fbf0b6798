// Sound file headers: WAVE, AIFF/AIFC and NeXT.
//
// The readers walk the file's chunks through a system file, so a header is
// never trusted to say where the bytes are: every read is checked, chunk
// sizes are taken as unsigned and stepped over in 64-bit arithmetic, and a
// chunk that claims more bytes than the file has ends the walk. Chunk copies
// handed to the caller (AIFF "INST" and "MARK") come from the C allocator
// and belong to the caller; marker walks stay inside the copied chunk.
#include "files/files_int.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kiv::files {

namespace {

// Fills a t_sndfileinfo from an open sound file. sndfile_info settles the type code and opens the
// file, sndfile_read_header picks one reader by that code, and the reader records the format and
// where the samples lie without loading them. The readers return 0 even when they stop early,
// because success is judged afterwards: clear zeroes samplesize and channels first, and a header
// that leaves either at zero is refused. Numbers are assembled from single bytes, so the host's
// byte order does not affect reading.
constexpr t_fourcc fc(const char (&s)[5]) {
    return KIV_FOURCC(s[0], s[1], s[2], s[3]);
}

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const unsigned char* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
uint32_t le32(const unsigned char* p) {
    return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}
uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>((p[1] << 8) | p[0]);
}

// Passed by reference to one reader at a time. The position belongs to the file handle, so code
// that needs a certain place must call at() first; size is filled in by sndfile_read_header before
// any walk.
struct Reader {
    t_filehandle f;
    long size = 0;
    bool at(long pos) { return pos >= 0 && sysfile_setpos(f, KIV_SEEK_START, pos) == 0; }
    // A short read counts as failure, so after true all n bytes of buf are valid.
    bool get(void* buf, long n) {
        long got = n;
        return sysfile_read(f, &got, buf) == 0 && got == n;
    }
    long pos() {
        long p = 0;
        sysfile_getpos(f, &p);
        return p;
    }
};

// Leaves inst and mark alone, since on entry they carry the caller's request to read_aiff. "NONE"
// is the compression that stands unless a reader finds another.
void clear(t_sndfileinfo* info) {
    info->rate = 0;
    info->datasize = 0;
    info->samplesize = 0;
    info->channels = 0;
    info->dataoffset = 0;
    info->compression = fc("NONE");
}

// The 80-bit extended number of an AIFF "COMM" chunk, truncated.
uint32_t extended_to_uint(const unsigned char* p) {
    bool zero = true;
    for (int i = 0; i < 10; ++i)
        zero = zero && p[i] == 0;
    if (zero) return 0;
    // The sign is the top bit of the first byte and the other 15 bits are the exponent.
    int exp = ((p[0] & 0x7F) << 8) | p[1];
    bool negative = p[0] & 0x80;
    double v;
    if (exp == 0x7FFF) {
        v = 1;
    } else {
        uint64_t mant = 0;
        for (int i = 2; i < 10; ++i)
            mant = (mant << 8) | p[i];
        // The exponent is biased by 16383, and the 64-bit mantissa holds its integer bit at the
        // top, hence the further 63. Bytes 40 0E AC 44 and six zeros give exponent 16398 and
        // mantissa 44100 * 2^48; scaling by 2^-48 yields 44100.
        v = std::ldexp(static_cast<double>(mant), exp - 16383 - 63);
    }
    if (negative) v = -v;
    v = std::trunc(v);
    // Converting a double outside the integer's range is undefined, so the value is limited first.
    // The step through int64_t lets a negative value wrap: -1 becomes 4294967295.
    v = std::clamp(v, -2147483648.0, 4294967295.0);
    return static_cast<uint32_t>(static_cast<int64_t>(v));
}

int read_wave(Reader& r, t_sndfileinfo* info) {
    clear(info);
    info->bigendian = 0;
    long pos = 0;
    unsigned char h[8];
    while (pos + 8 <= r.size && r.at(pos) && r.get(h, 8)) {
        uint32_t id = be32(h), size = le32(h + 4);
        // Chunks are padded to an even length and the pad byte is not counted in size: a chunk of
        // size 5 at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        long next = pos + 8 + static_cast<long>(size) + (size & 1);
        if (id == fc("RIFF")) {
            unsigned char form[4];
            if (!r.get(form, 4) || be32(form) != fc("WAVE")) break;
            // Stepping by next would jump over the whole form. Only its 8-byte header and 4-byte
            // form type are passed, so with RIFF at 0 the next chunk is read at 12.
            pos += 12; // the chunks of the form follow
            continue;
        }
        if (id == fc("fmt ")) {
            // The upper limit also keeps the read inside c. Leaving the loop here keeps channels
            // at 0 if no earlier format chunk was read, so sndfile_read_header then refuses the
            // file.
            if (size > 18 || size < 16) break; // extended format chunks are not accepted
            unsigned char c[18];
            if (!r.get(c, static_cast<long>(size))) break;
            int tag = le16(c);
            info->channels = le16(c + 2);
            info->rate = le32(c + 4);
            int bits = le16(c + 14);
            info->samplesize = bits / 8;
            switch (tag) {
            case 1:
                // 8-bit WAVE samples are unsigned, which "UNSN" tells the caller; 16-bit and wider
                // ones are signed and stay "NONE".
                info->compression = (bits >= 8 && bits <= 15) ? fc("UNSN") : fc("NONE");
                break;
            case 3:
                info->compression = info->samplesize == 8 ? fc("FL64") : fc("FL32");
                break;
            case 6:
                info->compression = fc("ALAW");
                break;
            case 7:
                info->compression = fc("ULAW");
                break;
            default:
                info->compression = fc("????");
                break;
            }
        } else if (id == fc("data")) {
            info->datasize = static_cast<int32_t>(size);
            // The samples start after the 8-byte chunk header. The format chunk may come before or
            // after this one, as nothing is computed from both until the walk is over.
            info->dataoffset = static_cast<uint32_t>(pos + 8);
        }
        pos = next;
    }
    return 0;
}

// Returns the chunk with its 8-byte header, so offsets into the block are body offsets plus 8. The
// block is at least `least` bytes long and zero-filled past the chunk: a body of 20 bytes with
// least 272 gives 28 file bytes and 244 zeros. Null means no copy was made and nothing needs
// freeing.
void* copy_chunk(Reader& r, long pos, uint32_t size, size_t least) {
    long whole = 8 + static_cast<long>(size);
    if (pos + whole > r.size) return nullptr; // claims more than the file holds
    size_t n = std::max(static_cast<size_t>(whole), least);
    auto* block = static_cast<unsigned char*>(std::calloc(1, n));
    if (!block) return nullptr;
    // The walk has already read past the header, so the position must go back to pos.
    if (!r.at(pos) || !r.get(block, whole)) {
        std::free(block);
        return nullptr;
    }
    return block;
}

// Stores in host order. Used with be16 on the same address it converts a field in place; memcpy is
// needed because marker fields can fall on addresses not aligned for their type.
void put16(unsigned char* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
void put32(unsigned char* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

int read_aiff(Reader& r, t_sndfileinfo* info) {
    clear(info);
    info->bigendian = 1;
    // A non-null inst or mark on entry is a request for that chunk, not a block to use. Both are
    // nulled at once, so afterwards non-null means a block was allocated here, and only the first
    // chunk of each kind that can be copied is kept.
    bool want_inst = info->inst != nullptr, want_mark = info->mark != nullptr;
    if (want_inst) info->inst = nullptr;
    if (want_mark) info->mark = nullptr;
    long pos = 0;
    unsigned char h[8];
    while (pos + 8 <= r.size && r.at(pos) && r.get(h, 8)) {
        uint32_t id = be32(h), size = be32(h + 4);
        long next = pos + 8 + static_cast<long>(size) + (size & 1);
        if (id == fc("FORM")) {
            unsigned char form[4];
            if (!r.get(form, 4)) break;
            uint32_t t = be32(form);
            if (t != fc("AIFF") && t != fc("AIFC")) break;
            pos += 12;
            continue;
        }
        if (id == fc("COMM")) {
            // The fixed part is 18 bytes: channels at 0, sample bits at 6, the rate at 8 to 17.
            // The frame count at 2 is not used; frames are worked out later from the data size.
            if (size < 18) break;
            unsigned char c[32] = {};
            long keep = std::min<long>(size, 32);
            if (!r.get(c, keep)) break;
            info->channels = static_cast<int16_t>(be16(c));
            info->samplesize = be16(c + 6) / 8;
            info->rate = extended_to_uint(c + 8);
            // A compression code follows the fixed part at 18 to 21, so at least 22 bytes must
            // have been read. Without it, "NONE" and the size from the bit count stand.
            if (size > 18 && keep >= 22) {
                uint32_t code = be32(c + 18);
                struct {
                    t_fourcc a, b, comp;
                    int size;
                } const table[] = {
                    {fc("ALAW"), fc("alaw"), fc("ALAW"), 1},
                    {fc("FL32"), fc("fl32"), fc("FL32"), 4},
                    {fc("FL64"), fc("fl64"), fc("FL64"), 8},
                    {fc("IN24"), fc("in24"), fc("NONE"), 3},
                    {fc("IN32"), fc("in32"), fc("NONE"), 4},
                    {fc("NONE"), fc("NONE"), fc("NONE"), 2},
                    {fc("ULAW"), fc("ulaw"), fc("ULAW"), 1},
                    {fc("sowt"), fc("sowt"), fc("NONE"), 2},
                };
                bool known = false;
                for (const auto& e : table) {
                    if (code == e.a || code == e.b) {
                        info->compression = e.comp;
                        info->samplesize = e.size;
                        // This code means little-endian samples, the one case here that departs
                        // from AIFF's big-endian default.
                        if (code == fc("sowt")) info->bigendian = 0;
                        known = true;
                        break;
                    }
                }
                // An unknown code is reported but does not fail the file: the code is handed on as
                // the compression and the sample size from the bit count is kept.
                if (!known) {
                    info->compression = code;
                    post("Unsupported AIFF format");
                }
            }
        } else if (id == fc("SSND")) {
            if (size < 8) break;
            // The body starts with two 4-byte fields before the samples. A chunk of size 408 at
            // 100 gives 400 data bytes at 116.
            info->datasize = static_cast<int32_t>(size - 8);
            info->dataoffset = static_cast<uint32_t>(pos + 16);
        } else if (id == fc("INST") && want_inst && !info->inst) {
            // The minimum of 28 bytes keeps the fields below inside the block even if the chunk is
            // shorter. The size and the four 16-bit fields at 14, 16, 18 and 20 become host order;
            // the other bytes stay as in the file.
            if (auto* b = static_cast<unsigned char*>(copy_chunk(r, pos, size, 28))) {
                put32(b + 4, be32(b + 4));
                for (int i = 0; i < 4; ++i)
                    put16(b + 14 + 2 * i, be16(b + 14 + 2 * i));
                info->inst = b;
            }
        } else if (id == fc("MARK") && want_mark && !info->mark) {
            if (auto* b = static_cast<unsigned char*>(copy_chunk(r, pos, size, 272))) {
                long end = 8 + static_cast<long>(size);
                put32(b + 4, be32(b + 4));
                if (end >= 10) {
                    int count = be16(b + 8);
                    put16(b + 8, static_cast<uint16_t>(count));
                    long at = 10;
                    // A marker is a 2-byte identifier, a 4-byte position and a counted name. The
                    // limit is the chunk's end, not the count alone, so the length byte at at + 6
                    // is read only when it lies inside the copy.
                    for (int i = 0; i < count && at + 7 <= end; ++i) {
                        put16(b + at, be16(b + at));
                        put32(b + at + 2, be32(b + at + 2));
                        long len = b[at + 6];
                        // A name of 3 characters takes 4 bytes and one of 4 takes 5 plus a pad
                        // byte, so the next marker is 10 or 12 bytes on.
                        long name = 1 + len + ((1 + len) & 1); // length byte and name, even
                        at += 6 + name;
                    }
                }
                info->mark = b;
            }
        }
        pos = next;
    }
    return 0;
}

int read_next(Reader& r, t_sndfileinfo* info) {
    clear(info);
    info->bigendian = 1;
    unsigned char h[24];
    if (!r.at(0) || !r.get(h, 24) || be32(h) != fc(".snd")) return 0;
    uint32_t offset = be32(h + 4), size = be32(h + 8);
    // All ones marks an unknown length, taken as the rest of the file: 1024 bytes with the data at
    // 28 gives 996.
    if (size == 0xFFFFFFFFu) size = r.size > offset ? static_cast<uint32_t>(r.size - offset) : 0;
    info->dataoffset = offset;
    info->datasize = static_cast<int32_t>(size);
    info->rate = be32(h + 16);
    info->channels = static_cast<int32_t>(be32(h + 20));
    switch (be32(h + 12)) {
    case 1:
        info->compression = fc("ULAW"), info->samplesize = 1;
        break;
    case 2:
        info->samplesize = 1;
        break;
    case 3:
        info->samplesize = 2;
        break;
    case 4:
        info->samplesize = 3;
        break;
    case 5:
        info->samplesize = 4;
        break;
    case 6:
        info->compression = fc("FL32"), info->samplesize = 4;
        break;
    case 7:
        info->compression = fc("FL64"), info->samplesize = 8;
        break;
    default:
        // An encoding not listed gets size 0, which makes sndfile_read_header refuse the file.
        info->samplesize = 0;
        break;
    }
    return 0;
}

} // namespace

// Returns 0 or -1, and info may be partly filled on -1. Only the AIFF reader touches inst and
// mark; a block it stored there remains the caller's to free even if the header is then refused.
int sndfile_read_header(t_filehandle f, t_fourcc type, t_sndfileinfo* info) {
    Reader r{f};
    if (sysfile_geteof(f, &r.size) != 0) return -1;
    info->filetype = type;
    if (type == fc(".WAV") || type == fc("WAVE"))
        read_wave(r, info);
    else if (type == fc("AIFF") || type == fc("AIFC"))
        read_aiff(r, info);
    else if (type == fc("NxTS") || type == fc("ULAW"))
        read_next(r, info);
    else
        return -1;
    if (info->samplesize <= 0 || info->channels <= 0) return -1;
    // Two 32-bit factors can overflow 32 bits, so the product is formed in 64 and checked before
    // narrowing. Both are positive here, which also rules out division by zero below.
    int64_t frame = int64_t(info->samplesize) * info->channels;
    if (frame > INT32_MAX) return -1;
    info->framesize = static_cast<int32_t>(frame);
    // An incomplete last frame is dropped: 10 bytes at 4 per frame give 2 frames.
    info->frames = info->datasize / info->framesize;
    return 0;
}

} // namespace kiv::files

using namespace kiv::files;

extern "C" {

KIV_API short sndfile_info(const char* name, t_path path, t_fourcc type, t_sndfileinfo* info) {
    if (!name || !info) return KIV_ERR_PARAM;
    // A zero type asks for the file to be identified; a nonzero one is used as given. A positive
    // path is looked up through the seam, any other through path_extendedfileinfo with the three
    // sound types.
    if (!type) {
        static const t_fourcc sounds[] = {fc("WAVE"), fc("AIFF"), fc("NxTS")};
        if (path > 0) {
            const CollectiveSeam* s = seam();
            t_path found = 0;
            if (!s || !s->find || s->find(name, path, nullptr, 0, &found, &type) != 0) return -1;
        } else {
            t_fileinfo fi;
            if (short err = path_extendedfileinfo(name, path, &fi, sounds, 3, 1)) return err;
            type = fi.type;
        }
    }
    t_filehandle f = nullptr;
    if (short err = path_opensysfile(name, path, &f, KIV_PERM_READ)) return err;
    int result = sndfile_read_header(f, type, info);
    // Closed before the result is looked at, so a refused header does not leave the file open.
    sysfile_close(f);
    if (result != 0) return -1;
    std::memset(info->name, 0, sizeof info->name);
    std::strncpy(info->name, name, sizeof info->name - 1);
    return 0;
}

} // extern "C"

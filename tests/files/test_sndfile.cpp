// Sound file headers written by the test: WAVE, AIFF/AIFC, NeXT, and
// truncated or malformed ones.
#include "tests/files/tree.h"

#include <cstdlib>
#include <cstring>

using namespace kiv;
using kiv::files::fourcc;
using kiv::test::Capture;
using kiv::test::Tree;

namespace {

// Builds small sound files byte by byte and checks what sndfile_info reads from them. The integer
// helpers fix the byte order, the chunk helpers put an id and a length before the data, and wave,
// aiff and next assemble whole files from those pieces. Sound::info writes the bytes into the app
// folder, clears the result and calls sndfile_info, so no field survives from an earlier call.
// Expected offsets and counts follow from the sizes the builders write, so changing a builder
// shifts them.
std::string le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string le16(uint16_t v) {
    return {char(v), char(v >> 8)};
}
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(uint16_t v) {
    return {char(v >> 8), char(v)};
}
std::string chunk_le(const std::string& id, const std::string& data) {
    return id + le32(static_cast<uint32_t>(data.size())) + data + (data.size() & 1 ? "\0" : "");
}
// The length field leaves out the pad byte: "odd" is stored with length 3 but takes 8 + 3 + 1 = 12
// bytes, which keeps the next chunk on an even offset.
std::string chunk_be(const std::string& id, const std::string& data) {
    std::string c = id + be32(static_cast<uint32_t>(data.size())) + data;
    if (data.size() & 1) c += '\0';
    return c;
}

// data_size is only claimed in the header; 8 bytes of samples follow whatever it says, so a file
// claiming 176400 bytes stays tiny.
std::string wave(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_size,
                 size_t fmt_size = 16) {
    std::string fmt = le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
                      le16(channels * bits / 8) + le16(bits);
    fmt.resize(fmt_size, '\0');
    std::string body = "WAVE" + chunk_le("fmt ", fmt) + chunk_le("LIST", "junk") + "data" +
                       le32(data_size) + std::string(8, '\0');
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// 44100 as an 80-bit extended number.
const std::string k44100("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);

std::string aiff(const std::string& form, const std::string& comm_extra, bool extras = false) {
    // These fields take 2 + 4 + 2 + 10 = 18 bytes before comm_extra. The 1000 frames declared here
    // deliberately differ from the 25 that the sample data holds.
    std::string comm = be16(2) + be32(1000) + be16(16) + k44100 + comm_extra;
    std::string body = form + chunk_be("COMM", comm);
    if (extras) {
        std::string inst = std::string("\x3C\0\0\x7F\0\x7F", 6) + be16(0xFFFA) + be16(1) + be16(1) +
                           be16(2) + be16(0) + be16(0) + be16(0);
        body += chunk_be("INST", inst);
        // Each marker is an id, a position and a length-prefixed name. "hi" needs a zero after it
        // to make its 3 bytes even, while "one" already fills 4.
        std::string mark = be16(2) + be16(1) + be32(100) + std::string("\x03one", 4) + be16(2) +
                           be32(200) + std::string("\x02hi\0", 4);
        body += chunk_be("MARK", mark);
        body += chunk_be("ANNO", "odd");
    }
    // Two zero fields, offset and block size, stand between the chunk header and the samples, so
    // the samples start 16 bytes into the chunk.
    body += chunk_be("SSND", be32(0) + be32(0) + std::string(100, '\0'));
    return "FORM" + be32(static_cast<uint32_t>(body.size())) + body;
}

std::string next(uint32_t size, uint32_t encoding, size_t data = 64) {
    return ".snd" + be32(24) + be32(size) + be32(encoding) + be32(8000) + be32(1) +
           std::string(data, '\0');
}

class Sound : public ::testing::Test {
  protected:
    void SetUp() override {
        t.dir("app");
        test::start_files(t.at("app"));
        app = path_getapppath();
        cap.clear();
    }
    // A null type passes 0, which leaves sndfile_info to work out the type. Clearing out also
    // nulls inst and mark, so those chunks are not requested.
    short info(const std::string& name, const std::string& bytes, const char* type,
               t_sndfileinfo& out) {
        t.file("app/" + name, bytes);
        std::memset(&out, 0, sizeof out);
        return sndfile_info(name.c_str(), app, type ? fourcc(type) : 0, &out);
    }

    Capture cap;
    Tree t;
    t_path app = 0;
};

TEST_F(Sound, Wave) {
    t_sndfileinfo s;
    ASSERT_EQ(info("a.wav", wave(1, 2, 44100, 16, 176400), "WAVE", s), 0);
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.samplesize, 2);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.framesize, 4);
    // 176400 bytes at 4 per frame; both this and datasize come from the header's claim, not from
    // the 8 bytes present.
    EXPECT_EQ(s.frames, 44100);
    EXPECT_EQ(s.datasize, 176400);
    EXPECT_EQ(s.compression, fourcc("NONE"));
    EXPECT_EQ(s.bigendian, 0u);
    EXPECT_EQ(s.filetype, fourcc("WAVE"));
    // RIFF header 12, format chunk 8 + 16, LIST chunk 8 + 4, then the 8-byte header of the data
    // chunk.
    EXPECT_EQ(s.dataoffset, 12u + 24u + 12u + 8u);
    EXPECT_STREQ(s.name, "a.wav");

    // Type 0: ".wav" is not registered, so the file's bytes tell.
    ASSERT_EQ(info("b.wav", wave(1, 1, 8000, 8, 100), nullptr, s), 0);
    EXPECT_EQ(s.filetype, fourcc("WAVE"));
    EXPECT_EQ(s.compression, fourcc("UNSN"));

    struct {
        uint16_t tag, bits;
        const char* comp;
    } tags[] = {{3, 32, "FL32"}, {3, 64, "FL64"}, {6, 8, "ALAW"}, {7, 8, "ULAW"}, {2, 4, "????"}};
    // Tag 3 needs the bit depth as well to tell FL32 from FL64. The return value is not checked
    // here, only the compression left in the result.
    for (const auto& c : tags) {
        info("c.wav", wave(c.tag, 1, 8000, c.bits, 64), ".WAV", s);
        EXPECT_EQ(files::fourcc_text(s.compression), c.comp) << c.tag;
    }

    EXPECT_EQ(info("d.wav", wave(1, 2, 44100, 16, 176400, 40), "WAVE", s), -1)
        << "an extended format chunk is not accepted";
    EXPECT_EQ(info("e.wav", "RIFF" + le32(4) + "AVI ", "WAVE", s), -1);
}

TEST_F(Sound, AiffAndAifc) {
    t_sndfileinfo s;
    ASSERT_EQ(info("a.aif", aiff("AIFF", ""), "AIFF", s), 0);
    EXPECT_EQ(s.rate, 44100u);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.samplesize, 2);
    EXPECT_EQ(s.datasize, 100);
    // 100 sample bytes at 4 per frame, not the 1000 frames the COMM chunk declares.
    EXPECT_EQ(s.frames, 25);
    EXPECT_EQ(s.bigendian, 1u);
    EXPECT_EQ(s.dataoffset, 12u + 26u + 16u);
    EXPECT_EQ(s.inst, nullptr);

    // "sowt" marks little-endian samples, so the compression stays NONE and only bigendian
    // changes.
    ASSERT_EQ(info("b.aif", aiff("AIFC", "sowt" + std::string("\0", 1)), nullptr, s), 0);
    EXPECT_EQ(s.filetype, fourcc("AIFF")) << "the sniffer's type";
    EXPECT_EQ(s.compression, fourcc("NONE"));
    EXPECT_EQ(s.samplesize, 2);
    EXPECT_EQ(s.bigendian, 0u);

    ASSERT_EQ(info("c.aif", aiff("AIFC", "fl64"), "AIFC", s), 0);
    EXPECT_EQ(s.compression, fourcc("FL64"));
    EXPECT_EQ(s.samplesize, 8);
    ASSERT_EQ(info("d.aif", aiff("AIFC", "ima4"), "AIFC", s), 0);
    EXPECT_EQ(s.compression, fourcc("ima4"));
    EXPECT_TRUE(cap.has("Unsupported AIFF format"));

    // Instrument and marker chunks, when asked for, in host order.
    t.file("app/e.aif", aiff("AIFF", "", true));
    std::memset(&s, 0, sizeof s);
    // Any non-null pointer serves as the request; sndfile_info replaces it with a block that the
    // caller must free.
    int ask = 0;
    s.inst = &ask;
    s.mark = &ask;
    ASSERT_EQ(sndfile_info("e.aif", app, fourcc("AIFF"), &s), 0);
    ASSERT_NE(s.inst, nullptr);
    ASSERT_NE(s.mark, nullptr);
    auto* inst = static_cast<unsigned char*>(s.inst);
    int16_t gain;
    // The block keeps the 8-byte chunk header, so the gain at byte 6 of the data is at 14, and the
    // first loop's end at byte 12 is at 20.
    std::memcpy(&gain, inst + 14, 2);
    EXPECT_EQ(gain, -6);
    uint16_t end;
    std::memcpy(&end, inst + 20, 2);
    EXPECT_EQ(end, 2);
    auto* mark = static_cast<unsigned char*>(s.mark);
    uint16_t n, id2;
    uint32_t pos2;
    std::memcpy(&n, mark + 8, 2);
    EXPECT_EQ(n, 2);
    // After the header and the count, the first marker takes 2 + 4 + 4 bytes, which puts the
    // second at 8 + 2 + 10 = 20.
    std::memcpy(&id2, mark + 20, 2);
    std::memcpy(&pos2, mark + 22, 4);
    EXPECT_EQ(id2, 2);
    EXPECT_EQ(pos2, 200u);
    std::free(s.inst);
    std::free(s.mark);
}

TEST_F(Sound, Next) {
    t_sndfileinfo s;
    ASSERT_EQ(info("a.snd", next(0xFFFFFFFFu, 3, 64), "NxTS", s), 0);
    EXPECT_EQ(s.datasize, 64) << "unknown size: the rest of the file";
    EXPECT_EQ(s.dataoffset, 24u);
    EXPECT_EQ(s.samplesize, 2);
    EXPECT_EQ(s.bigendian, 1u);
    ASSERT_EQ(info("b.au", next(32, 1), nullptr, s), 0);
    EXPECT_EQ(s.compression, fourcc("ULAW"));
    EXPECT_EQ(s.filetype, fourcc("NxTS"));
    EXPECT_EQ(info("c.snd", next(32, 23), "NxTS", s), -1) << "unknown encoding";
}

TEST_F(Sound, BadHeadersFailCleanly) {
    t_sndfileinfo s;
    std::string w = wave(1, 2, 44100, 16, 176400);
    // The format chunk ends at byte 36, so these cuts fall in the RIFF header, right after it,
    // after the chunk's own header, and inside its data up to one byte short.
    for (size_t cut : {0, 4, 11, 12, 20, 30, 35}) {
        EXPECT_EQ(info("cut.wav", w.substr(0, cut), "WAVE", s), -1) << cut;
    }
    std::string a = aiff("AIFF", "");
    // COMM runs from byte 12 to 38, so this cut leaves it incomplete.
    EXPECT_EQ(info("cut.aif", a.substr(0, 30), "AIFF", s), -1);
    EXPECT_EQ(info("cut.snd", next(10, 3).substr(0, 20), "NxTS", s), -1);
    EXPECT_EQ(info("wrong.snd", "nope" + next(10, 3).substr(4), "NxTS", s), -1);
    // A chunk claiming more bytes than the file holds ends the walk.
    EXPECT_EQ(info("huge.wav", "RIFF" + le32(4) + "WAVE" + "fmt " + le32(0xFFFFFFF0u), "WAVE", s),
              -1);
    EXPECT_EQ(info("x.txt", "text", "TEXT", s), -1) << "not a sound type";
    EXPECT_EQ(info("y.txt", "text", nullptr, s), -1);
    // A file that can't be found gives the system's error number, unlike the -1 for contents that
    // can't be used.
    EXPECT_EQ(sndfile_info("missing.wav", app, fourcc("WAVE"), &s), ENOENT);
}

} // namespace

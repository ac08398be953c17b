// The trace settings as a process meets them, in a process of its own
// (tracepeer.exe): what a bad setting writes, and that it is told once.
#include "ProgramRun.h"
#include "ScopedRegValue.h"
#include "TraceFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kqtest;

namespace {

const char kKey[] = "SOFTWARE\\ZARNO\\eKQAPI";
// Ends the notes about a bad mask, whether it came from the environment or the registry.
const std::string kDefaultNote = "the default ffffffff (all categories) is used";

// Picks the trace library's notes out of captured standard error: lines that begin with the nine
// characters "eKQUtil: ", returned without them. The text "x\r\neKQUtil: bad\r\n" gives one entry,
// "bad".
std::vector<std::string> NoteLines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // A line shorter than nine characters just compares unequal; position 0 is valid even in
        // an empty line, so nothing is thrown.
        if (line.compare(0, 9, "eKQUtil: ") == 0) out.push_back(line.substr(9));
        // Without this stop, npos + 1 would wrap to 0 and the scan would begin again at the start
        // of the text.
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return out;
}

// Every test starts from no setting at all, in the environment or the registry.
class TraceSettings : public ::testing::Test {
protected:
    // The three variables go in front as empty strings, and the tests count on a caller's entry
    // for the same name, later in the list, to win. Five lines from each of the peer's four
    // threads make the 20 library lines expected below.
    ProgramRun Peer(Environment env, int lines = 5) {
        env.insert(env.begin(), {{"EKQ_TRACE_FILE", ""}, {"EKQ_TRACE_MASK", ""}, {"EKQ_TRACE_FLUSH", ""}});
        return RunProgram("tracepeer.exe", std::to_string(lines), env);
    }
    // What the peer wrote: lines of each category and the notes.
    struct Written {
        size_t library = 0, comm = 0, dumps = 0;
        std::vector<std::string> notes;
    };
    // Sorts trace lines by the wording of the messages in tracepeer.cpp, so a message changed
    // there must be changed here too. Notes lose the same prefix as in NoteLines, which lets the
    // two lists be compared directly.
    Written Read(const std::string& path) {
        Written w;
        for (const std::string& t : TraceFile(path).Texts()) {
            if (t.find("peer thread") != std::string::npos) ++w.library;
            if (t.find("peer communicator") != std::string::npos) ++w.comm;
            if (t.find("dump 2 bytes") != std::string::npos) ++w.dumps;
            if (t.compare(0, 9, "eKQUtil: ") == 0) w.notes.push_back(t.substr(9));
        }
        return w;
    }

    ScopedRegValue m_file{kKey, "TraceFile"};
    ScopedRegValue m_mask{kKey, "TraceMask"};
    std::string m_path = TraceFile::NewPath("settings");

    // A fatal failure here keeps the test body from running, since a value left in the registry
    // would change what the peer traces.
    void SetUp() override {
        ASSERT_TRUE(m_file.Remove());
        ASSERT_TRUE(m_mask.Remove());
    }
    void TearDown() override { DeleteFileA(m_path.c_str()); }
};

// The mask is a set of bits written in hexadecimal: 800 lets the thread lines through, 80 the
// communicator line and 1 the dump, so 881 gives all three. Blanks around the digits are accepted,
// blanks between them are not. A rejected text falls back to the default, hence the same counts as
// for 881, plus a note.
TEST_F(TraceSettings, MaskFromTheEnvironment) {
    const struct {
        const char* mask;
        size_t library, comm, dumps;
        bool note;
    } cases[] = {
        {"800", 20, 0, 0, false},
        {"0x80", 0, 1, 0, false},
        {" 881 ", 20, 1, 1, false},
        {"0", 0, 0, 0, false},
        {"zz", 20, 1, 1, true},
        {"100000000", 20, 1, 1, true},  // more than 32 bits is not "all"
        {"-1", 20, 1, 1, true},
        {"8 1", 20, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // The cases share one path, so lines of the case before must not be left to be counted
        // again.
        DeleteFileA(m_path.c_str());
        ProgramRun r = Peer({{"EKQ_TRACE_FILE", m_path}, {"EKQ_TRACE_MASK", c.mask}});
        ASSERT_EQ(r.exitCode, 0);
        Written w = Read(m_path);
        EXPECT_EQ(w.library, c.library);
        EXPECT_EQ(w.comm, c.comm);
        EXPECT_EQ(w.dumps, c.dumps);
        std::vector<std::string> told = NoteLines(r.err);
        if (!c.note) {
            EXPECT_TRUE(told.empty()) << r.err;
            EXPECT_TRUE(w.notes.empty());
            continue;
        }
        // Told on standard error and in the trace itself, once.
        ASSERT_EQ(told.size(), 1u) << r.err;
        EXPECT_EQ(told[0], "EKQ_TRACE_MASK '" + std::string(c.mask) +
                               "' is not a hexadecimal category mask of 1 to 8 digits; " + kDefaultNote);
        // Comparing whole lists requires the trace to hold the note exactly once, in the same
        // words as standard error.
        EXPECT_EQ(w.notes, told);
    }
}

TEST_F(TraceSettings, MaskFromTheRegistry) {
    // A new file for each run of the peer: while the registry names it, a
    // process of another test may open it too, and it cannot be deleted then.
    std::vector<std::string> paths;
    auto fresh = [&] {
        paths.push_back(TraceFile::NewPath("settings"));
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would
        // not compile in a lambda that returns a string.
        EXPECT_TRUE(m_file.SetText(paths.back()));
        return paths.back();
    };
    // Read as a little-endian number these bytes would be 0x800, yet the row expects the default
    // mask: the type REG_BINARY alone rules the value out.
    const unsigned char binary[] = {0x00, 0x08};
    const struct {
        const char* what;
        DWORD type;
        // The raw bytes to store. The explicit lengths in the rows keep the zero bytes: four bytes
        // 00 08 00 00 are the DWORD 0x800, and a length of 3 for "80" takes in its terminating
        // null.
        std::string data;
        size_t library, comm;
        const char* note;
    } cases[] = {
        {"dword 800", REG_DWORD, std::string("\x00\x08\x00\x00", 4), 20, 0, nullptr},
        {"text 80", REG_SZ, std::string("80", 3), 0, 1, nullptr},
        {"text zz", REG_SZ, std::string("zz", 3), 20, 1,
         "value TraceMask 'zz' is not a hexadecimal category mask of 1 to 8 digits; "},
        {"binary", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), 2), 20, 1,
         "value TraceMask is neither a REG_DWORD nor a hexadecimal text; "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = fresh();
        ASSERT_TRUE(m_mask.SetRaw(c.type, c.data.data(), static_cast<DWORD>(c.data.size())));
        // With no entries of its own the call leaves all three variables blank, so file and mask
        // are taken from the registry.
        ProgramRun r = Peer({});
        ASSERT_EQ(r.exitCode, 0);
        Written w = Read(path);
        EXPECT_EQ(w.library, c.library);
        EXPECT_EQ(w.comm, c.comm);
        std::vector<std::string> told = NoteLines(r.err);
        if (!c.note) {
            EXPECT_TRUE(told.empty()) << r.err;
            continue;
        }
        ASSERT_EQ(told.size(), 1u) << r.err;
        EXPECT_EQ(told[0], c.note + kDefaultNote);
    }
    // The environment comes first.
    const std::string path = fresh();
    // The registry still holds the binary mask of the last case. No note and a lone dump line show
    // that the environment's mask 1 is used and the registry's bad one is not even reported.
    ProgramRun r = Peer({{"EKQ_TRACE_MASK", "1"}});
    EXPECT_TRUE(NoteLines(r.err).empty()) << r.err;
    EXPECT_EQ(Read(path).dumps, 1u);
    EXPECT_EQ(Read(path).library, 0u);
    for (const std::string& p : paths) DeleteFileA(p.c_str());
}

TEST_F(TraceSettings, TraceFileValueMayHoldVariables) {
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    std::string name = "kqexpand_" + std::to_string(GetCurrentProcessId()) + ".log";
    // GetTempPathA ends its result with a backslash, so the name can follow directly.
    std::string expanded = std::string(dir) + name;
    DeleteFileA(expanded.c_str());
    // The value is stored with the variable unexpanded. Only the peer is given that variable, so
    // the expansion has to happen in its process.
    ASSERT_TRUE(m_file.SetText("%KQ_TRACE_TEST_DIR%" + name, REG_EXPAND_SZ));
    ProgramRun r = Peer({{"KQ_TRACE_TEST_DIR", dir}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(NoteLines(r.err).empty()) << r.err;
    EXPECT_EQ(Read(expanded).library, 20u);
    DeleteFileA(expanded.c_str());

    // A value that is not a text is told, not taken for no setting.
    DWORD number = 7;
    ASSERT_TRUE(m_file.SetRaw(REG_DWORD, &number, sizeof number));
    r = Peer({});
    std::vector<std::string> told = NoteLines(r.err);
    ASSERT_EQ(told.size(), 1u) << r.err;
    EXPECT_EQ(told[0], "value TraceFile is not a text (REG_SZ or REG_EXPAND_SZ); no trace is written");
}

// Neither the environment nor the registry names a trace file here, so even a mask that is
// reported elsewhere must leave standard error wholly empty.
TEST_F(TraceSettings, NoFileNoWordAboutTheMask) {
    ProgramRun r = Peer({{"EKQ_TRACE_MASK", "zz"}});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
}

// 4 threads of 50 lines each, and one report, to standard error and to the
// debugger.
TEST_F(TraceSettings, UnopenableFileIsReportedOnce) {
    const std::string path = "C:\\kq-no-such-folder\\trace.log";
    // Windows error 3 means that the path was not found, as the folder itself is missing. The
    // message text after the colon is left unchecked; only the start and the end of the note are
    // compared.
    const std::string expected = "cannot open the trace file '" + path + "' (error 3: ";
    Environment env = {{"EKQ_TRACE_FILE", path}, {"EKQ_TRACE_MASK", ""}};
    ProgramRun r = RunProgram("tracepeer.exe", "50", env);
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> told = NoteLines(r.err);
    ASSERT_EQ(told.size(), 1u) << r.err;
    EXPECT_EQ(told[0].substr(0, expected.size()), expected);
    const std::string end = "); no trace is written";
    EXPECT_EQ(told[0].substr(told[0].size() - end.size()), end) << told[0];

    // This is a new process, so it makes a report of its own. The count is taken over its debug
    // strings, where others may stand beside the report.
    r = RunDebugged("tracepeer.exe", "50", env);
    EXPECT_EQ(r.exitCode, 0);
    size_t reports = 0;
    for (const std::string& s : r.debugOutput)
        if (s.compare(0, 9 + expected.size(), "eKQUtil: " + expected) == 0) ++reports;
    EXPECT_EQ(reports, 1u);
}

}  // namespace

// The clonefile command as an integrator uses it: verify an export's clone file, read its manifest,
// list and unpack it safely, and provision a device's password and signing key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CloneCreator.h"
#include "CloneFileTestUtil.h"
#include "ClonefileCommand.h"
#include "CloneMaker.h"
#include "DeviceTest.h"
#include "clone_container.h"
#include "clone_io.h"

namespace {

using namespace clonetest;

class ClonefileTest : public DeviceTest {
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        out_ = root() + "/out";
        makeDirs(out_);
        makeDirs(root() + "/io");
    }

    CommandResult clonefile(const std::vector<std::string>& args, const std::string& input = "", bool withoutRoot = false)
    {
        return runClonefile(root() + "/io/command", args, input, withoutRoot);
    }

    // A clone file of an export tree holding the manifest and a note.
    std::string exportCloneFile()
    {
        makeDirs(path(CLONE_EXPORT_DATA_DIR));
        writeFile(path(CLONE_EXPORT_DATA_DIR "note.txt"), "note");
        writeFile(path(CLONE_MANIFEST_CLONE), kTestManifest);
        std::string location = out_;
        EXPECT_EQ(createCloneDLM(&location[0], kClonePassword, nullptr), 0);
        return out_ + "/cloning.dlm";
    }

    // A clone file signed by this device around a hand-made archive.
    std::string cloneFileOf(const std::vector<TarEntry>& entries, const std::string& type = "clone")
    {
        writeGzip(out_ + "/made.tar", tarArchive(entries));
        CloneMaker maker;
        std::string out = out_;
        EXPECT_EQ(maker.cloneHandler(&out[0], type.c_str(), "made"), TRUE);
        return out_ + "/made.dlm";
    }

    std::string out_;
};

TEST_F(ClonefileTest, InfoShowsTheHeader)
{
    const std::string file = exportCloneFile();
    clonefmt::SigningKey key;
    std::string error;
    ASSERT_TRUE(key.loadPublic(signingPublicKey(), error)) << error;
    const CommandResult info = clonefile({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    const auto l = lines(info.out);
    EXPECT_NE(std::find(l.begin(), l.end(), "format-version: 1"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "clone-type: clone"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "name: cloning"), l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "key-id: " + clonefmt::hex(key.keyId().data(), key.keyId().size())),
              l.end());
    EXPECT_NE(std::find(l.begin(), l.end(), "archive-size: " + std::to_string(readFile(out_ + "/cloning.tar").size())),
              l.end());
}

// Every byte counts (the signing library's tests flip each one); here: what the command does then.
TEST_F(ClonefileTest, FlippedByteFailsVerificationAndTheReaders)
{
    const std::string file = exportCloneFile();
    std::string content = readFile(file);
    content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0xff);
    writeFile(file, content);

    const CommandResult verify = clonefile({"verify", "--key", signingPublicKey(), file});
    EXPECT_EQ(verify.status, 1);
    EXPECT_NE(verify.err.find("verification failed"), std::string::npos) << verify.err;
    EXPECT_TRUE(verify.out.empty());
    EXPECT_EQ(clonefile({"manifest", "--key", signingPublicKey(), file}).status, 1);
}

TEST_F(ClonefileTest, SelfCloneManifestIsFound)
{
    const std::string manifest = "<?xml version=\"1.0\"?>\n<ConfigurationManifest/>\n";
    const std::string file = cloneFileOf({{"./", '5', "", ""}, {"./ConfigurationManifest.xml", '0', "", manifest}},
                                         "cloneSelf");
    const CommandResult run = clonefile({"manifest", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, manifest);
}

TEST_F(ClonefileTest, ArchiveWithoutManifestFailsTheManifestCommand)
{
    const std::string file = cloneFileOf({{"./data/other.xml", '0', "", "<x/>"}});
    const CommandResult run = clonefile({"manifest", file});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_NE(run.err.find("no CloningManifest.xml"), std::string::npos) << run.err;
}

TEST_F(ClonefileTest, ListShowsLinksAndEscapesControlCharacters)
{
    const std::string file = cloneFileOf(
        {{"./a\nb", '0', "", "x"}, {"./link", '2', "a\nb", ""}, {"./hard", '1', "./a\nb", ""}});
    const CommandResult run = clonefile({"list", file});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "./a\\012b\n./link -> a\\012b\n./hard link to ./a\\012b\n");
}

// Links that stay inside DIR are kept; a file repeated is written again, the later one winning as
// with tar.
TEST_F(ClonefileTest, ExtractKeepsHarmlessLinks)
{
    const std::string file = cloneFileOf({{"./data/", '5', "", ""},
                                          {"./data/note.txt", '0', "", "older"},
                                          {"./data/note.txt", '0', "", "note"},
                                          {"./data/same", '1', "./data/note.txt", ""},
                                          {"./latest", '2', "data/note.txt", ""}});
    const std::string dir = root() + "/unpacked";
    const CommandResult run = clonefile({"extract", file, dir});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir + "/data/same"), "note");
    char target[64] = {};
    ASSERT_GT(::readlink((dir + "/latest").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "data/note.txt");
}

// A pax header that gives the member after it KEY=VALUE.
TarEntry pax(const std::string& key, const std::string& value)
{
    return {"./PaxHeaders/member", 'x', "", paxRecord(key, value)};
}

// A relative name of SIZE bytes whose every component is short enough.
std::string deepName(std::size_t size)
{
    std::string name;
    while (name.size() + 251 < size) {
        name += std::string(250, 'p') + "/";
    }
    return "./" + name + std::string(size - name.size(), 'x');
}

struct HostileCase {
    const char* name;
    std::vector<TarEntry> entries;
};

CLONE_PRINT_BY_NAME(HostileCase)

class HostileArchiveTest : public ClonefileTest, public ::testing::WithParamInterface<HostileCase> {};

// Members that would land outside DIR, or that could not all be written, are refused before
// anything at all is written.
TEST_P(HostileArchiveTest, RefusedWithNothingWritten)
{
    std::vector<TarEntry> entries = {{"./", '5', "", ""}, {"./first.txt", '0', "", "harmless"}};
    for (const TarEntry& e : GetParam().entries) {
        entries.push_back(e);
    }
    // Absolute names land in ROOT/abs, relative escapes in ROOT (the parent of DIR).
    for (TarEntry& e : entries) {
        if (!e.name.empty() && e.name[0] == '/') {
            e.name = root() + "/abs" + e.name;
        }
    }
    const std::string file = cloneFileOf(entries);
    const std::string dir = root() + "/box/dir";
    makeDirs(dir);
    const auto before = listDir(root());

    const CommandResult run = clonefile({"extract", file, dir});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("refusing"), std::string::npos) << run.err;
    EXPECT_TRUE(listDir(dir).empty()) << "extraction began before the refusal";
    EXPECT_EQ(listDir(root() + "/box"), std::vector<std::string>{"dir"});
    EXPECT_EQ(listDir(root()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Members, HostileArchiveTest,
    ::testing::Values(
        HostileCase{"absoluteName", {{"/evil", '0', "", "x"}}},
        HostileCase{"parentName", {{"../evil", '0', "", "x"}}},
        HostileCase{"nestedParentName", {{"./data/../../evil", '0', "", "x"}}},
        HostileCase{"symlinkAbsolute", {{"./link", '2', "/etc", ""}}},
        HostileCase{"symlinkUp", {{"./link", '2', "../evil", ""}}},
        HostileCase{"symlinkUpFromSubdir", {{"./d/", '5', "", ""}, {"./d/link", '2', "../../evil", ""}}},
        HostileCase{"symlinkEmpty", {{"./link", '2', "", ""}}},
        HostileCase{"writeThroughOwnSymlink", {{"./sub/", '5', "", ""}, {"./link", '2', "sub", ""},
                                               {"./link/evil", '0', "", "x"}}},
        HostileCase{"writeBelowOwnFile", {{"./file", '0', "", "x"}, {"./file/evil", '0', "", "x"}}},
        HostileCase{"hardLinkUp", {{"./hard", '1', "../evil", ""}}},
        HostileCase{"hardLinkAbsolute", {{"./hard", '1', "/etc/passwd", ""}}},
        HostileCase{"hardLinkToNothing", {{"./hard", '1', "./missing", ""}}},
        HostileCase{"characterDevice", {{"./dev", '3', "", ""}}},
        HostileCase{"fifo", {{"./fifo", '6', "", ""}}},
        HostileCase{"fileOverRoot", {{".", '0', "", "x"}}},
        // The file system sees a name only up to a NUL: "..\0/x" would be a link to "..".
        HostileCase{"nulInLinkTarget", {pax("linkpath", std::string("..\0/x", 5)), {"./link", '2', "x", ""}}},
        HostileCase{"nulInName", {pax("path", std::string("./..\0", 5)), {"./x/", '5', "", ""}}},
        HostileCase{"nameTooLong", {pax("path", "./" + std::string(300, 'n')), {"./long", '0', "", "x"}}},
        HostileCase{"pathTooLong", {pax("path", deepName(4090)), {"./deep", '0', "", "x"}}},
        HostileCase{"linkTargetTooLong", {pax("linkpath", std::string(5000, 't')), {"./link", '2', "x", ""}}},
        // One name, two types: the later member could not be written over the earlier one.
        HostileCase{"fileOverDirectory", {{"./d/", '5', "", ""}, {"./d", '0', "", "x"}}},
        HostileCase{"fileOverImplicitDirectory", {{"./d/x", '0', "", "x"}, {"./d", '0', "", "x"}}},
        HostileCase{"directoryOverFile", {{"./f", '0', "", "x"}, {"./f/", '5', "", ""}}},
        HostileCase{"fileOverLink", {{"./l", '2', "first.txt", ""}, {"./l", '0', "", "x"}}},
        HostileCase{"hardLinkToItself", {{"./h", '1', "./first.txt", ""}, {"./h", '1', "./h", ""}}}),
    [](const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; });

// What DIR already holds is checked before anything is written, and a link there is never followed.
TEST_F(ClonefileTest, ExtractChecksTheFolderFirstAndDoesNotFollowLinksThere)
{
    const std::string dir = root() + "/unpacked";
    const std::string outside = root() + "/outside";
    makeDirs(dir + "/taken");
    makeDirs(outside);
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/data").c_str()), 0);

    // A member below the link, and a file where a directory is, are refused.
    for (const TarEntry& member : {TarEntry{"./data/evil", '0', "", "x"}, TarEntry{"./taken", '0', "", "x"}}) {
        const CommandResult run = clonefile({"extract", cloneFileOf({{"./first.txt", '0', "", "x"}, member}), dir});
        EXPECT_EQ(run.status, 1) << member.name;
        EXPECT_NE(run.err.find("refusing"), std::string::npos) << run.err;
        EXPECT_FALSE(exists(dir + "/first.txt")) << member.name << ": extraction began before the refusal";
    }
    EXPECT_TRUE(listDir(outside).empty());

    // A directory member of that name replaces the link itself, as tar does.
    const CommandResult replaced = clonefile({"extract", cloneFileOf({{"./data/", '5', "", ""}, {"./data/evil", '0', "", "x"}}), dir});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_TRUE(listDir(outside).empty());
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/data").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(readFile(dir + "/data/evil"), "x");
}

// A FIFO (or a device) where a file is expected is refused at once: reading it could wait for ever.
TEST_F(ClonefileTest, SpecialFilesAreRefusedWithoutWaiting)
{
    const std::string good = cloneFileOf({{"./a", '0', "", "x"}});
    const std::string fifo = root() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::vector<std::string>> runs = {{"info", fifo}, {"verify", "--key", signingPublicKey(), fifo}};
    if (exists("/dev/ptmx")) {
        runs.push_back({"verify", "--key", "/dev/ptmx", good});  // its reads block
    }
    for (const auto& args : runs) {
        const CommandResult run = runClonefile(root() + "/io/command", args, "", false, 10);
        EXPECT_EQ(run.status, 1) << args[0] << " " << args[1];
        EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
    }
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
};

CLONE_PRINT_BY_NAME(UsageCase)

class UsageTest : public ClonefileTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, ExitStatusAndStreams)
{
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        args.push_back(a == "PUB" ? signingPublicKey() : a == "ROOT" ? root() : a);
    }
    const CommandResult run = clonefile(args);
    EXPECT_EQ(run.status, GetParam().status) << run.err;
    if (GetParam().status == 2) {
        EXPECT_TRUE(run.out.empty());
        EXPECT_NE(run.err.find("clonefile: "), std::string::npos);
    } else {
        EXPECT_NE(run.out.find("usage: clonefile"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Args, UsageTest,
    ::testing::Values(UsageCase{"help", {"--help"}, 0}, UsageCase{"commandHelp", {"verify", "--help"}, 0},
                      UsageCase{"noCommand", {}, 2}, UsageCase{"unknownCommand", {"sign", "x"}, 2},
                      UsageCase{"verifyWithoutKey", {"verify", "f.dlm"}, 2},
                      UsageCase{"keyWithoutValue", {"verify", "--key"}, 2},
                      UsageCase{"verifyWithoutFile", {"verify", "--key", "PUB"}, 2},
                      UsageCase{"verifyTwoFiles", {"verify", "--key", "PUB", "a", "b"}, 2},
                      UsageCase{"unknownOption", {"list", "--color", "f.dlm"}, 2},
                      UsageCase{"extractWithoutDir", {"extract", "f.dlm"}, 2},
                      UsageCase{"keygenWithoutPath", {"keygen", "--root", "ROOT"}, 2},
                      UsageCase{"passwordOperand", {"set-password", "--root", "ROOT", "secret"}, 2},
                      UsageCase{"zeroIterations", {"set-password", "--iterations", "0"}, 2},
                      UsageCase{"textIterations", {"set-password", "--iterations", "many"}, 2},
                      UsageCase{"negativeIterations", {"set-password", "--iterations", "-5"}, 2}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(ClonefileTest, MissingFileFailsTheCheck)
{
    const CommandResult run = clonefile({"verify", "--key", signingPublicKey(), root() + "/none.dlm"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(clonefile({"info", root() + "/none.dlm"}).status, 1);
}

// ---- provisioning ----

TEST_F(ClonefileTest, SetPasswordMakesTheDeviceAcceptOnlyTheNewPassword)
{
    const CommandResult run = clonefile({"set-password", "--root", root(), "--iterations", "1000"}, "new secret pass\n");
    ASSERT_EQ(run.status, 0) << run.err;
    CloneMaker maker;
    EXPECT_EQ(maker.Process_Authentication_DLM("new secret pass"), 0);
    EXPECT_NE(maker.Process_Authentication_DLM(kClonePassword), 0);
    EXPECT_TRUE(filesContaining(root() + "/config", "new secret pass").empty());
    struct stat st;
    ASSERT_EQ(::stat((root() + "/config/clone_password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ClonefileTest, SetPasswordTakesTheRootFromTheEnvironmentAndStripsCarriageReturn)
{
    ASSERT_EQ(clonefile({"set-password", "--iterations", "1000"}, "windows-pass\r\n").status, 0);
    CloneMaker maker;
    EXPECT_EQ(maker.Process_Authentication_DLM("windows-pass"), 0);
}

TEST_F(ClonefileTest, SetPasswordRefusesEmptyPasswordAndKeepsTheOldOne)
{
    const std::string before = readFile(root() + "/config/clone_password");
    for (const char* input : {"", "\n", "\r\n"}) {
        const CommandResult run = clonefile({"set-password", "--root", root(), "--iterations", "1000"}, input);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("empty password"), std::string::npos) << run.err;
    }
    EXPECT_EQ(readFile(root() + "/config/clone_password"), before);
}

TEST_F(ClonefileTest, SetPasswordWithoutAnyRootIsMisuse)
{
    const CommandResult run = clonefile({"set-password"}, "pw\n", true);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("CLONE_DEVICE_ROOT"), std::string::npos) << run.err;
}

TEST_F(ClonefileTest, KeygenKeepsAnExistingKeyUnlessForced)
{
    const std::string key = root() + "/config/clone_signing_key.pem";
    const std::string before = readFile(key);
    const CommandResult kept = clonefile({"keygen", "--root", root(), root() + "/new.pub.pem"});
    EXPECT_EQ(kept.status, 1);
    EXPECT_EQ(readFile(key), before);
    EXPECT_FALSE(exists(root() + "/new.pub.pem"));

    const CommandResult forced = clonefile({"keygen", "--root", root(), "--force", root() + "/new.pub.pem"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_NE(readFile(key), before);
    EXPECT_EQ(readFile(key).rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Clone files made from now on check against the new public key.
    const std::string file = exportCloneFile();
    EXPECT_EQ(clonefile({"verify", "--key", root() + "/new.pub.pem", file}).status, 0);
    EXPECT_EQ(clonefile({"verify", "--key", signingPublicKey(), file}).status, 1);
}

}  // namespace

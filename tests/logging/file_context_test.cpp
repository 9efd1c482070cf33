// The log file context on real files: names, roots per kind of process, mutexes,
// rotation, rejected files, a blocked folder chain.
#include "logging/file_context.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "logging/logger_win.h"
#include "logging/logging_configuration.h"
#include "tests/support/file_context_fixture.h"
#include "tests/support/logging_test_support.h"

namespace {

using LoggingTest::FileContextTest;
using LoggingTest::FileExists;
using LoggingTest::ReadFileBytes;
using LoggingTest::WriteFileBytes;
using QnOrbLogging::FileContext;
using QnOrbLogging::FileSystem::Path;
using QnOrbLogging::Level;
using QnOrbLogging::LevelNumber;
using QnOrbLogging::OpenFlag;
using QnOrbLogging::OpenFlags;
using QnOrbLogging::ProcessKind;

// The empty name, "default" and the two names ending in "_default" share the plain Log folder. The
// match is case-sensitive, so "Default" is treated like any other name and gets a folder of its
// own below RB.
TEST_F(FileContextTest, FolderAndFileNamesPerNamespace) {
  const struct {
    const wchar_t* ns;
    const wchar_t* folder;
  } cases[] = {
      {L"", L"\\Quillon\\Log\\"},
      {L"default", L"\\Quillon\\Log\\"},
      {L"zolo_default", L"\\Quillon\\Log\\"},
      {L"mabret_default", L"\\Quillon\\Log\\"},
      {L"Default", L"\\Quillon\\RB\\Default\\Log\\"},
      {L"tarn", L"\\Quillon\\RB\\tarn\\Log\\"},
  };
  for (const auto& c : cases) {
    auto context = Make(c.ns);
    ASSERT_TRUE(context->Initialize()) << LoggingTest::Narrow(c.ns);
    // The path kept by the context is only a stem, with neither number nor extension; GetFileName
    // adds both.
    const std::wstring expected = Root(ProcessKind::kUser) + c.folder + product_ + L"\\Comp";
    EXPECT_EQ(context->filePath(), expected) << LoggingTest::Narrow(c.ns);
    // Initialize has to create the product folder as well as compute its name.
    EXPECT_NE(GetFileAttributesW((Root(ProcessKind::kUser) + c.folder + product_).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(context->GetFileName(0), expected + L".log");
    EXPECT_EQ(context->GetFileName(1), expected + L".1.log");
    EXPECT_EQ(context->GetFileName(2), expected + L".2.log");
    // Index 0 is the current file and carries no number. A higher index goes between stem and
    // extension without padding, so 12 gives "Comp.12.log".
    EXPECT_EQ(context->GetFileName(12), expected + L".12.log");
    // The set-up is done once; later calls return false and change nothing.
    EXPECT_FALSE(context->Initialize());
    EXPECT_EQ(context->filePath(), expected);
  }
}

// A low integrity process gets its mutex in the session's Local namespace and the other kinds in
// Global. Since the full path is part of the name, contexts that write to the same file under the
// same prefix meet at one mutex.
TEST_F(FileContextTest, RootAndMutexFollowTheKindOfProcess) {
  for (ProcessKind kind : kKinds) {
    Kind(kind);
    const bool low = kind == ProcessKind::kLowIntegrity;
    auto context = Make();
    ASSERT_TRUE(context->Initialize()) << static_cast<int>(kind);
    EXPECT_EQ(context->filePath(), Root(kind) + L"\\Quillon\\Log\\" + product_ + L"\\Comp") << static_cast<int>(kind);
    EXPECT_EQ(context->elevated(), kind == ProcessKind::kElevated);
    EXPECT_EQ(context->lowIntegrity(), low);
    std::wstring expectedMutex = (low ? L"Local\\QnOrbLogging_" : L"Global\\QnOrbLogging_") + context->filePath();
    // The backslash after Local or Global separates the kernel namespace and has to stay. Index 19
    // is the length of "Local\QnOrbLogging_"; the Global prefix is one longer, and its character
    // at 19 is the underscore, so starting there is right for both.
    for (size_t i = 19; i < expectedMutex.size(); ++i) {
      if (expectedMutex[i] == L'\\') expectedMutex[i] = L'_';
    }
    EXPECT_EQ(context->GetMutexName(low), expectedMutex);
    EXPECT_TRUE(context->hasMutex());
    // Opening succeeds only while some handle keeps the named object alive, so this has to happen
    // before the context is destroyed.
    HANDLE existing = OpenMutexW(SYNCHRONIZE, FALSE, expectedMutex.c_str());
    EXPECT_NE(existing, nullptr) << static_cast<int>(kind);
    if (existing) CloseHandle(existing);
    context->Write("line\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "line\r\n");
  }
}

// A Path that creates nothing, for names that must not touch the disk.
class NoDiskPath : public Path {
 public:
  // Reporting success lets BuildPath go on and set the path as if the folders had been made.
  bool CreateDirectoryTree(const wchar_t*, size_t, SECURITY_ATTRIBUTES*) override { return true; }
};

// BuildPath is called directly with a fixed root, so the expected names can be written out in
// full. The drive's colon stays, the backslashes of the path become underscores, and the one
// behind the namespace prefix is kept.
TEST_F(FileContextTest, MutexNameReplacesTheBackslashesOfThePathOnly) {
  FileContext context(std::make_unique<NoDiskPath>(), L"", L"TARN", L"VarnApiPlugin",
                      LevelNumber(Level::kInfo), 0);
  ASSERT_TRUE(context.BuildPath(L"C:\\ProgramData", false));
  EXPECT_EQ(context.filePath(), L"C:\\ProgramData\\Quillon\\Log\\TARN\\VarnApiPlugin");
  EXPECT_EQ(context.GetMutexName(false), L"Global\\QnOrbLogging_C:_ProgramData_Quillon_Log_TARN_VarnApiPlugin");
  EXPECT_EQ(context.GetMutexName(true), L"Local\\QnOrbLogging_C:_ProgramData_Quillon_Log_TARN_VarnApiPlugin");
}

TEST_F(FileContextTest, ProcessLocalFlagUsesAnUnnamedMutex) {
  auto context = Make(L"", L"Comp", OpenFlags(OpenFlag::kProcessLocalMutex));
  ASSERT_TRUE(context->Initialize());
  EXPECT_TRUE(context->hasMutex());
  // GetMutexName still returns a name under this flag, but no kernel object may exist under it.
  HANDLE named = OpenMutexW(SYNCHRONIZE, FALSE, context->GetMutexName(false).c_str());
  EXPECT_EQ(named, nullptr);
  if (named) CloseHandle(named);
  context->Write("x\r\n");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "x\r\n");
}

// The flag takes effect only together with elevation: the same flag in an ordinary user process
// still gives "Comp.log".
TEST_F(FileContextTest, UserSidJoinsTheFileNameOfAnElevatedProcessWithFlag8) {
  const std::wstring sid = QnOrbLogging::GetCurrentUserSid();
  ASSERT_FALSE(sid.empty());
  Kind(ProcessKind::kElevated);
  auto elevated = Make(L"", L"Comp", OpenFlags(OpenFlag::kUserSidInFileName));
  ASSERT_TRUE(elevated->Initialize());
  EXPECT_EQ(elevated->GetFileName(0), Root(ProcessKind::kElevated) + L"\\Quillon\\Log\\" + product_ + L"\\Comp." + sid + L".log");
  Kind(ProcessKind::kUser);
  auto user = Make(L"", L"Comp", OpenFlags(OpenFlag::kUserSidInFileName));
  ASSERT_TRUE(user->Initialize());
  EXPECT_EQ(user->GetFileName(0), Root(ProcessKind::kUser) + L"\\Quillon\\Log\\" + product_ + L"\\Comp.log");
}

// Callers can learn the path without opening a log. The result must equal the name of the current
// file, index 0, for the same namespace and flags.
TEST_F(FileContextTest, LogFilePathIsWhereAContextWritesAndCreatesNothing) {
  const struct {
    ProcessKind kind;
    const wchar_t* ns;
    uint32_t flags;
  } cases[] = {
      {ProcessKind::kUser, L"default", 0},
      {ProcessKind::kUser, L"tarn", 0},
      {ProcessKind::kElevated, L"tarn", 0},
      {ProcessKind::kElevated, L"", OpenFlags(OpenFlag::kUserSidInFileName)},
      {ProcessKind::kLowIntegrity, L"tarn", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SCOPED_TRACE(LoggingTest::Narrow(c.ns));
    Kind(c.kind);
    const std::wstring path = QnOrbLogging::GetLogFilePath(c.ns, product_.c_str(), L"Comp", c.flags);
    ASSERT_FALSE(path.empty());
    // The folder has to be missing at this point, so the check comes before the context below
    // creates it. For the same reason no two rows may lead to the same folder.
    EXPECT_EQ(GetFileAttributesW(path.substr(0, path.rfind(L'\\')).c_str()), INVALID_FILE_ATTRIBUTES);
    auto context = Make(c.ns, L"Comp", c.flags);
    ASSERT_TRUE(context->Initialize());
    EXPECT_EQ(path, context->GetFileName(0));
  }
}

// The size is checked before a line is written, not after. The line that brings the file from 1023
// to 1024 bytes still goes into it, and the next one finds it full and starts a new file.
TEST_F(FileContextTest, RotatesWhenTheFileReachesExactlyTheLimit) {
  // The limit is given in KB, so 1 means 1024 bytes.
  Limit(1);
  auto context = Make();
  ASSERT_TRUE(context->Initialize());
  EXPECT_EQ(context->maxFileSize(), 1024u);
  const std::string first(1000, 'a');
  const std::string second(23, 'b');
  context->Write(first);
  context->Write(second);  // 1023 bytes: still below the limit
  context->Write("c");     // 1024 bytes: exactly the limit
  EXPECT_FALSE(FileExists(context->GetFileName(1)));
  context->Write("d");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(1)), first + second + "c");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "d");
}

// With "3" written the files hold 3, 2 and 1; writing "4" shifts them and pushes "1" out, and "5"
// does the same to "2".
TEST_F(FileContextTest, LimitZeroStartsANewFileForEveryLineAndKeepsThree) {
  Limit(0);
  auto context = Make();
  ASSERT_TRUE(context->Initialize());
  for (const char* line : {"1", "2", "3", "4", "5"}) context->Write(line);
  EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "5");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(1)), "4");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(2)), "3");
  const std::wstring folder = context->filePath().substr(0, context->filePath().rfind(L'\\'));
  // Counting the files shows that the oldest was deleted and not renamed to a higher number.
  EXPECT_EQ(CountFiles(folder), 3);
}

TEST_F(FileContextTest, ChangedLimitAppliesAtTheNextInitialize) {
  Limit(1);
  auto context = Make();
  ASSERT_TRUE(context->Initialize());
  EXPECT_EQ(context->maxFileSize(), 1024u);
  Limit(2);
  // False only says that the set-up was done before. The configuration is still read again, which
  // is how a running logger picks up a new limit.
  EXPECT_FALSE(context->Initialize());
  EXPECT_EQ(context->maxFileSize(), 2048u);
  productKey_.DeleteValue(L"LogMaxSizeKB");
  context->Initialize();
  // Without the value the limit falls back to 50 KB, 50 * 1024 = 51200 bytes.
  EXPECT_EQ(context->maxFileSize(), 51200u);
}

// A file is unfit for appending when it starts as UTF-16 text or has a second hard link. Both are
// moved aside like a full file, so their content survives under the next number.
TEST_F(FileContextTest, WideTextAndHardLinkedFilesAreRotatedAway) {
  auto probe = Make();
  ASSERT_TRUE(probe->Initialize());
  const std::wstring current = probe->GetFileName(0);
  // The probe was only needed for the name and the folder. It is released so that no open handle
  // is left when the test plants its own file.
  probe.reset();

  // FF FE is the byte order mark of UTF-16 little endian. The literal is split because the "a"
  // would otherwise be read as part of the hex escape, and the length is given because the text
  // contains a null byte.
  const std::string wide("\xFF\xFE" "a\0", 4);
  WriteFileBytes(current, wide);
  {
    auto context = Make();
    ASSERT_TRUE(context->Initialize());
    context->Write("after bom\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "after bom\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(1)), wide);
  }
  const std::wstring other = folder_.path() + L"\\second-link.log";
  // The current file now holds "after bom" and gets a second name, so the next context must refuse
  // it. That rotation moves the UTF-16 file on from 1 to 2.
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), current.c_str(), nullptr));
  {
    auto context = Make();
    ASSERT_TRUE(context->Initialize());
    context->Write("after link\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "after link\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(1)), "after bom\r\n");
    EXPECT_EQ(ReadFileBytes(context->GetFileName(2)), wide);
    // Rotation renames one name of the file and leaves its data alone, so the second link still
    // shows the same bytes.
    EXPECT_EQ(ReadFileBytes(other), "after bom\r\n");  // the other link is left alone
  }
}

TEST_F(FileContextTest, AWriterFollowsARotationMadeByAnotherWriter) {
  Limit(1);
  auto a = Make();
  auto b = Make();
  ASSERT_TRUE(a->Initialize());
  ASSERT_TRUE(b->Initialize());
  a->Write(std::string(1000, 'a'));
  b->Write(std::string(30, 'b'));  // 1030 bytes: full
  a->Write("A");                    // rotates, then writes into the new file
  b->Write("B");                    // its handle is the full file: reopens the current name
  EXPECT_EQ(ReadFileBytes(a->GetFileName(1)), std::string(1000, 'a') + std::string(30, 'b'));
  EXPECT_EQ(ReadFileBytes(a->GetFileName(0)), "AB");
  // A second numbered file would mean that b had rotated again on seeing its full handle, pushing
  // the new file with "A" out of the way.
  EXPECT_FALSE(FileExists(a->GetFileName(2)));
}

TEST_F(FileContextTest, AbandonedMutexIsTakenOverAndAHeldOneLosesTheLine) {
  auto context = Make();
  ASSERT_TRUE(context->Initialize());
  const std::wstring name = context->GetMutexName(false);
  // A thread that ends while owning a mutex abandons it; closing the handle does not release it.
  // The next wait reports the abandonment but still grants ownership, so Write has to accept that
  // result as success.
  std::thread([&] {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    WaitForSingleObject(mutex, INFINITE);
    CloseHandle(mutex);  // the thread ends owning it
  }).join();
  context->Write("taken over\r\n");
  EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "taken over\r\n");

  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The mutex must be held by another thread, because a thread that already owns a mutex passes
  // its own waits at once.
  std::thread holder([&] {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(held);
    WaitForSingleObject(release, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  // Without this wait the line below could be written before the holder owns the mutex.
  WaitForSingleObject(held, INFINITE);
  // Write has to give up by itself here: the holder is released only after it returns, so an
  // endless wait would hang the test.
  context->Write("lost\r\n");
  SetEvent(release);
  holder.join();
  CloseHandle(held);
  CloseHandle(release);
  context->Write("next\r\n");
  // Only the line that met the held mutex is gone; the context goes on working afterwards.
  EXPECT_EQ(ReadFileBytes(context->GetFileName(0)), "taken over\r\nnext\r\n");
}

TEST_F(FileContextTest, RemoveFileDeletesWithoutLeavingARenamedCopy) {
  auto context = Make();
  ASSERT_TRUE(context->Initialize());
  const std::wstring target = context->GetFileName(1);
  WriteFileBytes(target, "old");
  context->RemoveFile(target);
  EXPECT_FALSE(FileExists(target));
  const std::wstring folder = target.substr(0, target.rfind(L'\\'));
  // The empty folder shows two things: removal left no file under another name, and Initialize
  // alone creates no log file.
  EXPECT_EQ(CountFiles(folder), 0);
  context->RemoveFile(target);  // missing: nothing happens
}

TEST_F(FileContextTest, BlockedFolderChainLeavesTheLogSilentButDebugOutputWorks) {
  // The plain file takes the name of the first folder in the chain, so nothing below it can be
  // created.
  WriteFileBytes(Root(ProcessKind::kUser) + L"\\Quillon", "a plain file where a folder belongs");
  auto context = Make();
  EXPECT_FALSE(context->Initialize());
  EXPECT_TRUE(context->filePath().empty());
  EXPECT_FALSE(context->hasMutex());
  // Write and Flush must cope with a context that has neither path nor mutex.
  context->Write("nowhere\r\n");
  context->Flush();
  EXPECT_FALSE(context->Initialize());  // never retried

  productKey_.SetDword(L"DebugOutputLogging", 1);
  LoggingTest::DebugOutputRecorder debugOutput;
  {
    QnOrbLogging::LoggerWin logger;
    logger.Open(L"", product_.c_str(), L"Comp", LevelNumber(Level::kInfo), 0);
    logger.Log(LevelNumber(Level::kInfo), L"still visible %d", 7);
    logger.Close();
  }
  const std::vector<std::string> lines = debugOutput.Take();
  ASSERT_GE(lines.size(), 2u);
  // The session header goes with a successful set-up, so the message comes first. The closing line
  // is not tied to it and still appears.
  EXPECT_TRUE(lines[0].ends_with(" I: still visible 7\r\n")) << lines[0];  // no header before it
  EXPECT_TRUE(lines[1].ends_with(" I: ***  LOGGING ENDED  ***\r\n")) << lines[1];
  EXPECT_EQ(CountFiles(Root(ProcessKind::kUser)), 1);  // only the blocking file
}

}  // namespace

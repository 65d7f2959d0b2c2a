// Zip archives, checked with the readers users have: Python's zipfile and unzip.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "commands/files/manage_file_test_support.h"
#include "scripting/dispatch.h"

namespace tovrin::testing {
namespace {

namespace fs = std::filesystem;

// Makes archives with the creatingZipAt argument of TVRManageFile and reads them back with outside
// programs, so that the command's own code does not judge its output. Run passes a command to the
// shell and gives back its output, with a status that is 0 only for a clean exit and -1 if the
// shell could not be started. Listing and UnzipAccepts build on it, and the tests compare their
// results and count folder entries to catch stray files. Paths are put between single quotes in
// the shell commands, so a path must not contain one.
std::string Run(const std::string& cmd, int* status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = ::pclose(p);
  return out;
}

// "name=contents" (files), "name/" (folders), "name->target" (links), one per line,
// sorted; from Python's zipfile, which also checks every CRC.
std::string Listing(const std::string& zip) {
  // The upper 16 bits of external_attr hold the Unix mode, which is the only thing that tells a
  // link from a file here; a link's target is stored as the entry's data.
  std::string script =
      "import sys,zipfile,stat\n"
      "z=zipfile.ZipFile(sys.argv[1])\n"
      "assert z.testzip() is None\n"
      "out=[]\n"
      "for i in z.infolist():\n"
      "  mode=i.external_attr>>16\n"
      "  if i.is_dir(): out.append(i.filename)\n"
      "  elif stat.S_ISLNK(mode): out.append(i.filename+'->'+z.read(i).decode())\n"
      "  else: out.append(i.filename+'='+z.read(i).decode('utf-8','replace'))\n"
      "print('\\n'.join(sorted(out)))\n";
  // The script is written beside the archive and removed again below, so tests that count a
  // folder's entries after a listing do not see it. The stream is a temporary, closed at the end
  // of its statement, so the script is complete before Python starts.
  std::string file = zip + ".py";
  { std::ofstream(file) << script; }
  int status = 0;
  std::string out = Run("python3 '" + file + "' '" + zip + "' 2>&1", &status);
  fs::remove(file);
  // ASSERT macros return without a value and so cannot be used in this function; on failure the
  // caller gets Python's error text as the listing.
  EXPECT_EQ(status, 0) << out;
  // Dropping the last line end means that a listing of n entries holds n - 1 line ends, which the
  // counting in the concurrent test relies on.
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool UnzipAccepts(const std::string& zip) {
  int status = 0;
  std::string out = Run("unzip -tq '" + zip + "' 2>&1", &status);
  if (status != 0) ADD_FAILURE() << out;
  return status == 0;
}

// A folder that does not exist counts as 0, the same as an empty one, so a folder first made by
// the command does not by itself look like a leftover. Entries in subfolders are not counted.
long EntriesIn(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  return ec ? 0 : std::distance(it, fs::directory_iterator());
}

// With /tmp as the temporary folder and user 1000 this is /tmp/TovrinStuff-1000.
std::string StuffFolder() {
  // The folder the command uses: GLib's idea of the temporary folder, read once.
  return std::string(g_get_tmp_dir()) + "/TovrinStuff-" + std::to_string(::geteuid());
}

// With true, each item gets an archive of its own in its folder, and .zip takes the place of the
// extension. An item already called old.zip would then be its own archive, so it gets old.zip.zip.
TEST(ManageFileZip, BesideEachItem) {
  Harness h;
  TempDir dir;
  std::string report = dir.Write("report.txt", "numbers");
  dir.Write("Folder/a.txt", "A");
  dir.Write("Folder/sub/b.txt", "B");
  ::symlink("a.txt", (dir / "Folder/link").c_str());
  std::string zipped = dir.Write("old.zip", "not really a zip");
  std::string accented = dir.Write("café.txt", "crème");
  Reply r = Manage(h, Files({report, dir / "Folder", zipped, accented}), {{"creatingZipAt", Bool(true)}});
  EXPECT_EQ(PathsOf(r), (std::vector<std::string>{dir / "report.zip", dir / "Folder.zip",
                                                  dir / "old.zip.zip", dir / "café.zip"}));
  EXPECT_EQ(Listing(dir / "report.zip"), "report.txt=numbers");
  EXPECT_EQ(Listing(dir / "Folder.zip"),
            "Folder/\nFolder/a.txt=A\nFolder/link->a.txt\nFolder/sub/\nFolder/sub/b.txt=B");
  EXPECT_EQ(Listing(dir / "old.zip.zip"), "old.zip=not really a zip");
  EXPECT_EQ(Listing(dir / "café.zip"), "café.txt=crème");
  EXPECT_TRUE(UnzipAccepts(dir / "Folder.zip"));
  EXPECT_EQ(ReadFile(report), "numbers") << "the source stays";
}

TEST(ManageFileZip, OneArchiveForSeveralItemsOrForOne) {
  Harness h;
  TempDir dir;
  // A temporary folder of this test's own, so that archives other tests make at the same
  // time do not show in the count of what is left behind (each test runs in a process
  // of its own, and nothing has asked GLib for the temporary folder yet).
  std::string tmp = dir / "tmp";
  ::mkdir(tmp.c_str(), 0700);
  // The pointer belongs to the environment and may not survive setenv, so the value is copied
  // first. The optional keeps "not set" apart from "set but empty".
  const char* old_tmpdir = std::getenv("TMPDIR");
  std::optional<std::string> saved = old_tmpdir ? std::optional<std::string>(old_tmpdir) : std::nullopt;
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // The destructor puts the variable back on every way out of the test, including an early return.
  struct Restore {
    std::optional<std::string> saved;
    ~Restore() { saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{saved};
  std::string one = dir.Write("src/one.txt", "1");
  std::string two = dir.Write("src/Two/two.txt", "2");
  // This has to follow the setenv above: it calls g_get_tmp_dir, which keeps its first answer for
  // the rest of the process.
  long stuff_before = EntriesIn(StuffFolder());
  // Several items are wrapped in a folder named like the archive, hence the Archive/ entries in
  // the listing. The target has no extension, and .zip is added.
  Reply r = Manage(h, Files({one, dir / "src/Two"}), {{"creatingZipAt", FileArg(dir / "Archive")}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Archive.zip"});
  EXPECT_EQ(Listing(dir / "Archive.zip"), "Archive/\nArchive/Two/\nArchive/Two/two.txt=2\nArchive/one.txt=1");
  EXPECT_TRUE(UnzipAccepts(dir / "Archive.zip"));
  EXPECT_EQ(EntriesIn(StuffFolder()), stuff_before)
      << "the folder of links was left behind";
  EXPECT_FALSE(Exists(dir / "Archive")) << "nothing beside the archive either";

  // A list of one item gets no wrapping folder, and a target that already ends in .zip does not
  // get a second one.
  r = Manage(h, Files({one}), {{"creatingZipAt", FileArg(dir / "Single.zip")}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "Single.zip"});
  EXPECT_EQ(Listing(dir / "Single.zip"), "one.txt=1");

  // An archive made inside the folder it holds does not hold itself.
  r = Manage(h, FileArg(dir / "src"), {{"creatingZipAt", FileArg(dir / "src/Self")}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / "src/Self.zip"});
  EXPECT_EQ(Listing(dir / "src/Self.zip"), "src/\nsrc/Two/\nsrc/Two/two.txt=2\nsrc/one.txt=1");
}

// Two commands zipping several items under the same archive name at once: each gathers
// its links in a folder of its own.
TEST(ManageFileZip, ConcurrentArchivesOfTheSameNameDoNotMeet) {
  Harness h;
  TempDir dir;
  const CommandSpec* spec = Dictionary::Get().FindByClass("TVRManageFile");
  // The callbacks share ownership of the lock and the list, so both stay valid if a reply comes
  // after a failed wait has already ended the test.
  auto mu = std::make_shared<std::mutex>();
  auto replies = std::make_shared<std::vector<Reply>>();
  const int kCommands = 4;
  for (int i = 0; i < kCommands; ++i) {
    std::string n = std::to_string(i);
    fs::create_directories(dir / ("out" + n));
    std::vector<std::string> items;
    // Each file starts with its command's number, so a file gathered by the wrong command shows up
    // in the listing.
    for (int k = 0; k < 30; ++k)
      items.push_back(dir.Write("src" + n + "/f" + std::to_string(k) + ".txt", n + std::string(20000, 'x')));
    // Manage gives back a reply before the next call could start, so the events are dispatched
    // directly to have all four commands under way together.
    DispatchEvent(MakeCommandEvent(*spec, Files(items), {{"creatingZipAt", FileArg(dir / ("out" + n + "/Same"))}}),
                  h.host(), [mu, replies](Reply r) {
                    std::lock_guard<std::mutex> lock(*mu);
                    replies->push_back(std::move(r));
                  });
  }
  ASSERT_TRUE(h.host().RunUntil(
      [&] {
        std::lock_guard<std::mutex> lock(*mu);
        return replies->size() == size_t(kCommands);
      },
      60000));
  for (const Reply& r : *replies) EXPECT_FALSE(r.is_error()) << Describe(r);
  for (int i = 0; i < kCommands; ++i) {
    std::string listing = Listing(dir / ("out" + std::to_string(i) + "/Same.zip"));
    // 31 entries give 30 line ends, as Listing drops the last one.
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 30) << i;  // the folder and 30 files
    EXPECT_NE(listing.find("Same/f29.txt=" + std::to_string(i)), std::string::npos) << i;
  }
}

TEST(ManageFileZip, EachChoiceOnAnExistingArchive) {
  Harness h;
  struct Case {
    const char* name;
    FourCC choice;
    int error;
    const char* message;
    // Null together with error 0 means that the command succeeds but makes nothing and answers an
    // empty list.
    const char* made;
  } cases[] = {
      {"no", kNo, 1339, "A file of that name already exists.", nullptr},
      {"make unique", kUnique, 0, nullptr, "Archive-1.zip"},
      {"yes", kYes, 0, nullptr, "Archive.zip"},
      {"other code", kOtherCode, 0, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::string a = dir.Write("a.txt", "new");
    std::string existing = dir.Write("Archive.zip", "old archive");
    Reply r = Manage(h, FileArg(a), {{"creatingZipAt", FileArg(dir / "Archive")},
                                     {"overwritingChoice", Enum(c.choice)}});
    if (c.error) {
      EXPECT_TOVRIN_ERROR(r, c.error, c.message);
    } else if (!c.made) {
      EXPECT_TRUE(PathsOf(r).empty()) << c.name;
    } else {
      EXPECT_EQ(PathsOf(r), std::vector<std::string>{dir / c.made}) << c.name;
      EXPECT_EQ(Listing(dir / c.made), "a.txt=new") << c.name;
    }
    // Only yes may touch the old archive; refusing, choosing a new name and skipping all have to
    // leave its contents alone.
    if (c.choice != kYes) EXPECT_EQ(ReadFile(existing), "old archive") << c.name;
    // a.txt and Archive.zip make 2, and only the unique name adds a third, Archive-1.zip. Anything
    // more would be a temporary file left behind.
    EXPECT_EQ(EntriesIn(dir.path()), c.choice == kUnique ? 3 : 2) << c.name << ": stray files";
  }
}

TEST(ManageFileZip, UniqueNamesGiveUpAfter99) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "x");
  dir.Write("a.zip", "");
  // a.zip and all of a-1.zip to a-99.zip are taken, so no candidate is left and the first command
  // already gives up.
  for (int n = 1; n <= 99; ++n) dir.Write("a-" + std::to_string(n) + ".zip", "");
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"creatingZipAt", Bool(true)}, {"overwritingChoice", Enum(kUnique)}}),
                      1340, "Unable to make link; gave up after 99 attempts to build unique name.");
}

TEST(ManageFileZip, Refusals) {
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "x");
  EXPECT_TOVRIN_ERROR(Manage(h, FileArg(a), {{"creatingZipAt", Bool(false)}}), 1331,
                      "Passing false for 'creating zip at' doesn't make sense.");
  Reply missing = Manage(h, FileArg(dir / "missing"), {{"creatingZipAt", Bool(true)}});
  EXPECT_EQ(missing.error_number, 1336) << Describe(missing);
  // Only a part of the text is compared, so it may say more than the system's message.
  EXPECT_NE(ErrorText(missing).find("No such file or directory"), std::string::npos) << ErrorText(missing);
  EXPECT_FALSE(Exists(dir / "missing.zip"));
  // The one entry is a.txt, so neither a partial archive nor a temporary file is left after the
  // two refusals.
  EXPECT_EQ(EntriesIn(dir.path()), 1) << "a failed archive leaves nothing";
}

TEST(ManageFileZip, SeveralVolumes) {
  TmpfsMount m;
  SKIP_WITHOUT_TMPFS(m);
  Harness h;
  TempDir dir;
  std::string a = dir.Write("a.txt", "a");
  std::string b = m / "b.txt";
  { std::ofstream(b) << "b"; }
  // dir and the tmpfs are different file systems, so one archive cannot take both items, and the
  // command refuses before anything appears at the target.
  EXPECT_TOVRIN_ERROR(Manage(h, Files({a, b}), {{"creatingZipAt", FileArg(dir / "Both")}}), 1332,
                      "Can't make single zip from files on different volumes.");
  EXPECT_FALSE(Exists(dir / "Both.zip"));

  // Items on a volume other than the temporary folder's: the links are gathered beside
  // the archive, in a folder named like it, which goes again afterwards.
  std::string c = m / "c.txt";
  { std::ofstream(c) << "c"; }
  Reply r = Manage(h, Files({b, c}), {{"creatingZipAt", FileArg(m / "Out")}});
  EXPECT_EQ(PathsOf(r), std::vector<std::string>{m / "Out.zip"});
  EXPECT_EQ(Listing(m / "Out.zip"), "Out/\nOut/b.txt=b\nOut/c.txt=c");
  EXPECT_FALSE(Exists(m / "Out"));
  // There, a path already taken is refused.
  fs::create_directories(m / "Taken/Taken");
  // The gathering folder's path is the target with the archive's name once more, here Taken/Taken.
  // It was made beforehand, so the command must stop and, when clearing up, must not remove a
  // folder it did not make.
  EXPECT_TOVRIN_ERROR(Manage(h, Files({b, c}), {{"creatingZipAt", FileArg(m / "Taken")}}), 1333,
                      "Unable to create temp folder for zip: " + (m / "Taken/Taken") + " already exists");
  EXPECT_TRUE(fs::is_directory(m / "Taken/Taken")) << "a folder that was there stays";
}

}  // namespace
}  // namespace tovrin::testing

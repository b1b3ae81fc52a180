// The file service: the open conditions, reads, writes and their transactions, and values that
// come into the files from outside (the cursor against its model: cursor_model_test.cpp).
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/files/busy_wait.h"
#include "runtime/files/data_file.h"
#include "runtime/files/data_file_testing.h"
#include "runtime/terminal/script_console.h"
#include "runtime/ui/command.h"
#include "runtime/ui/runtime.h"
#include "runtime/ui/window.h"
#include "runtime/waits/read_snapshots.h"
#include "tests/testing/catalogue.h"
#include "tests/testing/sql.h"
#include "tests/testing/temp_dir.h"
#include "tests/unit/data_file_test.h"

namespace kx {
namespace {

using testing::Sql;

// ---- Test helpers

std::string bytesOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST_F(DataFileTest, EmptyFileHasNothingAheadOrBehind) {
  REPORTS.create();
  for (auto set : {+[] { REPORTS.setToStart(ReportsRecord::BY_DESCR); },
                   +[] {
                     REPORTS.clearLow();
                     REPORTS.setToKey(ReportsRecord::BY_DESCR);
                   }}) {
    set();
    EXPECT_TRUE(REPORTS.atEnd());
    EXPECT_TRUE(REPORTS.atBeginning());
    REPORTS.next();
    EXPECT_EQ(errorCode(), kRecordNotFound);
    REPORTS.previous();
    EXPECT_EQ(errorCode(), kRecordNotFound);
  }
}

TEST_F(DataFileTest, LowestAndHighestBufferValuesBoundTheKey) {
  ROZODI.create();
  for (auto [port, ord] : {std::pair{"B", 2.0}, {"A", -5.0}, {"\xFF\xFF", 9.0}}) {
    ROZODI.clear();
    KXP.PORT = port;
    KXP.PORTORD = ord;
    ROZODI.add();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
  }
  for (KeyId key : {RozodiRecord::BY_PORT, RozodiRecord::BY_PORTU}) {
    ROZODI.clearLow();
    ROZODI.setToKey(key);
    EXPECT_TRUE(ROZODI.atBeginning());
    ROZODI.next();
    EXPECT_EQ(KXP.PORT, "A");
    ROZODI.clearHigh();
    ROZODI.setToKey(key);
    EXPECT_TRUE(ROZODI.atEnd());
    ROZODI.previous();
    EXPECT_EQ(KXP.PORT, "\xFF\xFF");
  }
}

// Values from outside that the buffer cannot show as they are still keep their place in the
// order: a walk through the key meets every record once.
TEST_F(DataFileTest, WalkVisitsEveryRecordOnceWhateverTheStoredKeys) {
  ROZODI.create();
  ROZODI.close();
  {
    Sql sql("ROZODI.DAT");
    sql.exec(
        "INSERT INTO ROZODI (PORT, PORTORD) VALUES ('A', 'abc'), ('B', 'abc'), ('C', 1), ('\xC5\x81' || 'x', 1),"
        " ('?x', 1), ('" +
        std::string(20, 'L') + "1', 2), ('" + std::string(20, 'L') + "2', 2), ('D', X'00');");
  }
  ROZODI.open();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  for (bool forward : {true, false}) {
    std::vector<std::int32_t> seen;
    ROZODI.setToStart(RozodiRecord::BY_PORT);
    while (!(forward ? ROZODI.atEnd() : ROZODI.atBeginning())) {
      forward ? ROZODI.next() : ROZODI.previous();
      ASSERT_EQ(errorCode(), kNoError);
      seen.push_back(ROZODI.position());
      // As a list does: anchor on the record just read, by what the buffer shows.
      ROZODI.setToKey(RozodiRecord::BY_PORT, ROZODI.position());
      forward ? ROZODI.next() : ROZODI.previous();
      ASSERT_EQ(ROZODI.position(), seen.back());
      ASSERT_LE(seen.size(), 8u);
    }
    // By PORTORD, numbers before text before blobs; then PORT by byte.
    std::vector<std::int32_t> want = {5, 3, 4, 6, 7, 1, 2, 8};
    if (!forward) std::reverse(want.begin(), want.end());
    EXPECT_EQ(seen, want);
  }
}

// ---- Read snapshots

// The reads between two waits share one snapshot; every wait for a key, and every hand-over to a
// child program, ends it: another program's write goes through while KX Shell waits, and no row
// read before the wait (the batch held more than the one read) is served after it.
TEST_F(DataFileTest, NoRowReadBeforeAWaitIsServedAfterIt) {
  FakeClock clock;
  ScriptConsole script(clock);
  installConsole(script, clock);
  // As the program wires its files when it starts.
  endReadsAtEveryWait({&REPORTS, &ROZODI});
  struct Wait {
    const char* name;
    std::function<void()> wait;
  };
  const std::vector<Wait> waits = {
      {"a key read",
       [&] {
         script.press('x');
         Window w(WindowDesc{.rows = 3, .cols = 20, .colour = 0x1F, .help = "", .elements = {Pause{2, 2}}});
         w.accept();
       }},
      {"the typing pause", [] { waitForKey(50); }},
      {"a child program", [] { EXPECT_EQ(runProgram("true", {}), RunOutcome::Succeeded); }},
  };
  for (const Wait& w : waits) {
    SCOPED_TRACE(w.name);
    reset();
    std::remove("REPORTS.DAT");
    testing::makeReports({{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}});
    REPORTS.readAhead(14);
    REPORTS.setToStart(ReportsRecord::BY_DESCR);
    REPORTS.next();
    ASSERT_EQ(REP.DESCR, "Alpha");
    Sql other("REPORTS.DAT");
    // The catalogue's readers keep no writer waiting (its WAL journal), and what the snapshot
    // read before the write is what it holds until the wait.
    EXPECT_EQ(other.tryExec("UPDATE REPORTS SET RPTIN = 20 WHERE DESCR = 'Beta'"), SQLITE_OK);
    w.wait();
    REPORTS.next();
    EXPECT_EQ(REP.DESCR, "Beta");
    EXPECT_EQ(REP.RPTIN, 20) << "a row read before the wait was served after it";
  }
}

// A list reads only the fields it shows. Nothing else of such a read shows in the buffer (not the
// record before's), nothing can be written from it, and no whole read is served from its rows.
TEST_F(DataFileTest, AReadOfSomeFieldsFillsOnlyThoseAndNeverServesAWholeRead) {
  testing::makeReports({{"Alpha", 1}, {"Beta", 2}, {"Gamma", 3}});
  Sql("REPORTS.DAT").exec("UPDATE REPORTS SET RPT_PATH = 'p/' || DESCR");
  const FieldSet number = REPORTS.fieldsAt({&REP.RPTIN});
  EXPECT_THROW(REPORTS.fieldsAt({&KXP.PORTORD}), std::invalid_argument);
  REPORTS.readAhead(14);
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  ASSERT_EQ(REP.RPT_PATH, "p/Alpha");

  REPORTS.next(number);
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REP.DESCR, "Beta") << "the key's field comes too";
  EXPECT_EQ(REP.RPTIN, 2);
  EXPECT_EQ(REP.RPT_PATH, "") << "neither the record's nor the one before's";
  EXPECT_EQ(REPORTS.position(), 2);
  for (auto write : {&DataFile::change, &DataFile::remove}) {
    REP.RPT_PATH = "written from a read of one field";
    (REPORTS.*write)();
    EXPECT_EQ(errorCode(), kFileError);
  }
  EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT group_concat(RPT_PATH, ' ') FROM REPORTS"), "p/Alpha p/Beta p/Gamma");

  // Gamma is in hand, read for one field: a whole read asks the store again.
  const long statements = TEST_statementCount(REPORTS);
  REPORTS.next();
  EXPECT_EQ(REP.DESCR, "Gamma");
  EXPECT_EQ(REP.RPT_PATH, "p/Gamma");
  EXPECT_EQ(TEST_statementCount(REPORTS), statements + 1);
  REPORTS.previous(number);
  REPORTS.stepBack();
  REPORTS.previous();
  EXPECT_EQ(REP.DESCR, "Beta");
  EXPECT_EQ(REP.RPT_PATH, "p/Beta") << "stepped back onto a row read for one field";

  // Read whole again, the record can be written.
  REPORTS.previous(number);
  REPORTS.get(REPORTS.position());
  REP.RPT_PATH = "changed";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

// A read by position between two waits is a single statement: on its own it holds nothing.
TEST_F(DataFileTest, AReadByPositionAloneLeavesOthersFreeToWrite) {
  makeReports();
  REPORTS.open();
  REPORTS.get(1);
  EXPECT_EQ(Sql("REPORTS.DAT").tryExec("UPDATE REPORTS SET RPT_PATH = 'x'"), SQLITE_OK);
}

// ---- The memo

// A list reads without the memo. Whatever follows, a memo that was not read is never written: the
// stored one stays byte for byte, also when the record is changed; a memo read with the record is
// written only when edited.
TEST_F(DataFileTest, AMemoIsWrittenOnlyWhenItWasReadAndEdited) {
  makeReports();
  // As another program may have stored it: CR LF, trailing blanks, a character outside the code page.
  const std::string outside = "Print twice  \r\nthen file \xE2\x98\x83\r\n";
  Sql("REPORTS.DAT").exec("UPDATE INSTRUCT SET MEMO = '" + outside + "'");
  auto storedMemo = [] { return Sql("REPORTS.DAT").one("SELECT MEMO FROM INSTRUCT WHERE POSITION = 1"); };
  REPORTS.open();

  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  EXPECT_EQ(REP.INSTRUCT, "");
  REP.RPT_PATH = "changed after a list read";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(storedMemo(), outside);

  REP.INSTRUCT = "typed over a memo never read";
  REP.RPT_PATH = "refused";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_EQ(storedMemo(), outside);
  EXPECT_EQ(Sql("REPORTS.DAT").one("SELECT RPT_PATH FROM REPORTS"), "changed after a list read");

  REPORTS.get(1);
  EXPECT_EQ(REP.INSTRUCT, "Print twice  \nthen file ?");
  REP.RPT_PATH = "changed after a form's read";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(storedMemo(), outside);

  REP.INSTRUCT = "Print once";
  REPORTS.change();
  EXPECT_EQ(storedMemo(), "Print once");
}

// ---- Opening

struct OpenCase {
  const char* name;
  std::function<void()> damage;  // done to a good REPORTS.DAT holding one report
  int code;
  std::string text;  // the start of the error text
};

TEST_F(DataFileTest, OpenReportsEachConditionAndLeavesRefusedFilesUntouched) {
  auto withSql = [](const std::string& sql) { return [sql] { Sql("REPORTS.DAT").exec(sql); }; };
  const std::vector<OpenCase> cases = {
      {"good file", [] {}, kNoError, ""},
      {"missing", [] { std::remove("REPORTS.DAT"); }, kFileNotFound, "File not found"},
      {"0 bytes", [] { writeFile("REPORTS.DAT", ""); }, kFileNotFound, "File not found"},
      {"dropped index", withSql("DROP INDEX BY_DESCR"), kKeysDamaged, "Keys must be rebuilt"},
      {"changed index", withSql("DROP INDEX BY_DESCR; CREATE INDEX BY_DESCR ON REPORTS (DESCR, RPT_PATH)"),
       kKeysDamaged, "Keys must be rebuilt"},
      {"unique index no longer unique", withSql("DROP INDEX RPTIN_KEY; CREATE INDEX RPTIN_KEY ON REPORTS (RPTIN)"),
       kKeysDamaged, "Keys must be rebuilt"},
      {"copy of a key dropped", withSql("DROP INDEX BY_DESCR_COPY"), kKeysDamaged, "Keys must be rebuilt"},
      {"copy of a key changed", withSql("DROP INDEX BY_DESCR_COPY; CREATE INDEX BY_DESCR_COPY ON REPORTS (DESCR)"),
       kKeysDamaged, "Keys must be rebuilt"},
      {"memo table missing", withSql("DROP TABLE INSTRUCT"), kMemoMissing, "Memo table missing"},
      {"memo and index missing", withSql("DROP TABLE INSTRUCT; DROP INDEX BY_DESCR"), kMemoMissing,
       "Memo table missing"},
      {"not a database", [] { writeFile("REPORTS.DAT", std::string(3000, 'x')); }, kFileError,
       "file is not a database"},
      {"no record table", withSql("DROP TABLE REPORTS"), kFileError, "no such table: REPORTS"},
      {"column missing", withSql("ALTER TABLE REPORTS DROP COLUMN RPT_DEF"), kFileError, "no such column"},
      {"foreign SQLite file",
       [] {
         std::remove("REPORTS.DAT");
         Sql("REPORTS.DAT").exec("CREATE TABLE REPORTS (DESCR TEXT, RPTIN INTEGER)");
       },
       kFileError, "Not a KX Shell data file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    std::remove("REPORTS.DAT");
    makeReports();
    c.damage();
    std::string before = bytesOf("REPORTS.DAT");
    REPORTS.open();
    EXPECT_EQ(errorCode(), c.code);
    EXPECT_EQ(errorText().substr(0, c.text.size()), c.text) << errorText();
    EXPECT_EQ(bytesOf("REPORTS.DAT"), before) << "open wrote to the file";
    // Damaged keys leave the file open for the rebuild; every other failure leaves it closed.
    EXPECT_EQ(REPORTS.isOpen(), c.code == kNoError || c.code == kKeysDamaged);
  }
}

TEST_F(DataFileTest, UnreadableFileIsAnErrorOfItsOwn) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  makeReports();
  chmod("REPORTS.DAT", 0);
  REPORTS.open();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(REPORTS.isOpen());
}

TEST_F(DataFileTest, RebuildAfterDamagedKeysMakesTheFileWholeAgain) {
  makeReports();
  Sql("REPORTS.DAT").exec("DROP INDEX BY_DESCR; DROP INDEX RPTIN_KEY; CREATE INDEX RPTIN_KEY ON REPORTS (DESCR)");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  // Usable at once, with no second open.
  REPORTS.setToStart(ReportsRecord::BY_DESCR);
  REPORTS.next();
  EXPECT_EQ(REP.DESCR, "Sales");
  REPORTS.get(REPORTS.position());
  EXPECT_EQ(REP.INSTRUCT, "Print twice");
  REPORTS.close();
  REPORTS.open();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

// The lists compare the description key with its copy. A file made before the copy gets it by the
// key rebuild; one that nobody may write is listed as before, each row beside its record.
TEST_F(DataFileTest, AFileWithoutTheKeysCopyGetsItByTheRebuildOrIsListedThroughItsRecords) {
  makeReports();
  Sql other("REPORTS.DAT");
  other.exec("DROP INDEX BY_DESCR_COPY");
  auto listed = [] {
    std::vector<std::string> out;
    for (REPORTS.setToStart(ReportsRecord::BY_DESCR); !REPORTS.atEnd() && errorCode() == kNoError;) {
      REPORTS.next();
      if (errorCode() == kNoError) out.push_back(REP.DESCR.clip() + " " + std::to_string(REP.RPTIN));
    }
    EXPECT_EQ(errorCode(), kNoError) << errorText();
    return out;
  };
  ASSERT_EQ(chmod("REPORTS.DAT", 0444), 0);
  if (access("REPORTS.DAT", W_OK) != 0) {
    REPORTS.open();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    EXPECT_EQ(listed(), std::vector<std::string>{"Sales 1"});
    REPORTS.close();
  }
  ASSERT_EQ(chmod("REPORTS.DAT", 0644), 0);

  REPORTS.open();
  ASSERT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(other.one("SELECT sql FROM sqlite_schema WHERE name = 'BY_DESCR_COPY'"),
            "CREATE INDEX BY_DESCR_COPY ON REPORTS (DESCR, POSITION, RPTIN)");
  // SQLite keeps the copy as it keeps the key, whoever writes.
  other.exec("INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Payroll', 2); UPDATE REPORTS SET RPTIN = 3 WHERE RPTIN = 1");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Payroll 2", "Sales 3"}));
}

TEST_F(DataFileTest, RebuildThatTheDataRefusesLeavesTheFileAsItWas) {
  makeReports();
  Sql("REPORTS.DAT").exec("DROP INDEX RPTIN_KEY; INSERT INTO REPORTS (DESCR, RPTIN) VALUES ('Copy', 1)");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kKeysDamaged);
  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.buildKeys();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_NE(errorText().find("UNIQUE constraint failed"), std::string::npos) << errorText();
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, CreateMakesAnEmptyFileInPlaceOfNoneOrZeroBytes) {
  writeFile("ROZODI.DAT", "");
  for (DataFile* f : {&REPORTS, &ROZODI}) {
    SCOPED_TRACE(f->name());
    f->open();
    ASSERT_EQ(errorCode(), kFileNotFound);
    f->create();
    ASSERT_EQ(errorCode(), kNoError) << errorText();
    ASSERT_TRUE(f->isOpen());
    f->setToStart(KeyId{0});
    EXPECT_TRUE(f->atEnd());
    f->close();
    f->open();
    EXPECT_EQ(errorCode(), kNoError) << errorText();
  }
  // The catalogue, which many write while others read, in a WAL journal; the devices in a DELETE
  // journal, one file for the administrator to write and copy.
  EXPECT_EQ(Sql("REPORTS.DAT").one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(Sql("ROZODI.DAT").one("PRAGMA journal_mode"), "delete");
  // The schema of docs/data-files.md, word for word: files made by earlier versions must match it.
  const std::vector<std::pair<std::string, std::string>> schema = {
      {"REPORTS.DAT",
       "CREATE TABLE REPORTS (POSITION INTEGER PRIMARY KEY AUTOINCREMENT, DESCR TEXT NOT NULL DEFAULT '' COLLATE "
       "NOCASE, RPT_PATH TEXT DEFAULT '', RPT_DEF TEXT DEFAULT '', DAT_PATH TEXT DEFAULT '', DATA_DEF TEXT DEFAULT '', "
       "RPTIN INTEGER NOT NULL DEFAULT 0)|CREATE TABLE INSTRUCT (POSITION INTEGER PRIMARY KEY, MEMO TEXT)|"
       "CREATE INDEX BY_DESCR ON REPORTS (DESCR, POSITION, RPTIN)|CREATE UNIQUE INDEX RPTIN_KEY ON REPORTS (RPTIN)|"
       "CREATE INDEX BY_DESCR_COPY ON REPORTS (DESCR, POSITION, RPTIN)"},
      {"ROZODI.DAT",
       "CREATE TABLE ROZODI (POSITION INTEGER PRIMARY KEY AUTOINCREMENT, PORT TEXT NOT NULL DEFAULT '', PORTDES "
       "TEXT DEFAULT '', PORTORD REAL NOT NULL DEFAULT 0)|CREATE INDEX BY_PORT ON ROZODI (PORTORD, PORT)|"
       "CREATE INDEX BY_PORTU ON ROZODI (PORTORD)"},
  };
  for (const auto& [file, want] : schema)
    EXPECT_EQ(Sql(file).one("SELECT group_concat(sql, '|') FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' AND "
                            "name NOT LIKE '%_FIND%'"),
              want)
        << file;
  // Beside them in REPORTS.DAT, find anywhere's index and the triggers that keep it (sqlite_find.h).
  EXPECT_EQ(Sql("REPORTS.DAT")
                .one("SELECT group_concat(type || ' ' || name, '|') FROM sqlite_schema WHERE name LIKE "
                     "'%_FIND%'"),
            "table REPORTS_FIND_ORDER|index sqlite_autoindex_REPORTS_FIND_ORDER_1|view REPORTS_FIND_TEXT|"
            "table REPORTS_FIND|table REPORTS_FIND_data|table REPORTS_FIND_idx|table REPORTS_FIND_config|"
            "table REPORTS_FIND_TERMS|"
            "trigger REPORTS_FIND_BEFORE_ADD|trigger REPORTS_FIND_ADD|trigger REPORTS_FIND_CHANGE|"
            "trigger REPORTS_FIND_REMOVE|trigger INSTRUCT_FIND_BEFORE_ADD|trigger INSTRUCT_FIND_ADD|"
            "trigger INSTRUCT_FIND_CHANGE|trigger INSTRUCT_FIND_REMOVE");
  EXPECT_EQ(Sql("ROZODI.DAT").one("SELECT count(*) FROM sqlite_schema WHERE name LIKE '%_FIND%'"), "0");
}

TEST_F(DataFileTest, AKeyMustNameDeclaredFields) {
  Text<10> code;
  Declaration d{.label = "T",
                .fileName = "T.DAT",
                .prefix = "T",
                .fields = {field("CODE", code)},
                .keys = {key("BY_CODE", {"CODE"}), key("BY_NAME", {"NAME"})}};
  EXPECT_THROW(fileDecl(d), std::invalid_argument);
  d.keys = {key("NONE", {})};
  EXPECT_THROW(fileDecl(d), std::invalid_argument);
  d.keys = {key("BY_CODE", {"CODE"}).unique().noCase()};
  const FileDecl ok = fileDecl(d);
  EXPECT_EQ(ok.keys[0].fields, std::vector<int>{0});
  EXPECT_TRUE(ok.keys[0].unique && ok.keys[0].noCase);
  EXPECT_EQ(ok.fields[0].width, 10);
}

TEST_F(DataFileTest, CreateNeverWritesOverAFileThatHoldsSomething) {
  makeReports();
  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_EQ(errorText(), "File already exists");
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, CreateWhereNoFileCanBeMadeFails) {
  std::filesystem::create_directory("gone");
  std::filesystem::current_path("gone");
  std::filesystem::remove(dir.path() / "gone");  // the current directory no longer exists
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(REPORTS.isOpen());
  std::filesystem::current_path(dir.path());
}

TEST_F(DataFileTest, CreateInAReadOnlyDirectoryFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes in every directory";
  chmod(".", 0555);
  REPORTS.create();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_FALSE(errorText().empty());
  EXPECT_FALSE(std::filesystem::exists("REPORTS.DAT"));
}

TEST_F(DataFileTest, ReopeningAnOpenFileKeepsTheBufferAndStillSeesDamage) {
  makeReports();
  REPORTS.open();
  REPORTS.get(1);
  REP.DESCR = "Typed but not saved";
  REPORTS.open();
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(REP.DESCR, "Typed but not saved");
  EXPECT_EQ(REPORTS.position(), 1);

  Sql("REPORTS.DAT").exec("DROP INDEX BY_DESCR");
  REPORTS.open();
  EXPECT_EQ(errorCode(), kKeysDamaged);
  REPORTS.buildKeys();
  EXPECT_EQ(errorCode(), kNoError) << errorText();

  // A file deleted meanwhile is missing now, not still open.
  std::remove("REPORTS.DAT");
  REPORTS.open();
  EXPECT_EQ(errorCode(), kFileNotFound);
  EXPECT_EQ(REP.DESCR, "Typed but not saved");
}

// ---- Writes

TEST_F(DataFileTest, RecordAndMemoAreWrittenAndRemovedTogether) {
  REPORTS.create();
  REPORTS.clear();
  REP.DESCR = "Stock \x82";  // é
  REP.RPTIN = 7;
  REP.INSTRUCT = "Line one   \n\nLine three\n\n";
  REPORTS.add();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  std::int32_t pos = REPORTS.position();
  EXPECT_EQ(pos, 1);
  Sql sql("REPORTS.DAT");
  EXPECT_EQ(sql.one("SELECT DESCR FROM REPORTS"), "Stock \xC3\xA9");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), "");
  EXPECT_EQ(sql.one("SELECT MEMO FROM INSTRUCT WHERE POSITION = 1"), "Line one\n\nLine three");

  REPORTS.clear();
  REPORTS.get(pos);
  EXPECT_EQ(REP.DESCR, "Stock \x82");
  EXPECT_EQ(REP.INSTRUCT, "Line one\n\nLine three");

  REP.INSTRUCT.clear();
  REP.RPT_PATH = "C:\\RPT\\";
  REPORTS.change();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(sql.one("SELECT count(*) FROM INSTRUCT"), "0");
  EXPECT_EQ(sql.one("SELECT RPT_PATH FROM REPORTS"), "C:\\RPT\\");

  REP.INSTRUCT = "Again";
  REPORTS.change();
  REPORTS.remove();
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REPORTS.position(), 0);
  EXPECT_EQ(sql.one("SELECT count(*) FROM REPORTS"), "0");
  EXPECT_EQ(sql.one("SELECT count(*) FROM INSTRUCT"), "0");
}

TEST_F(DataFileTest, AFailedMemoWriteTakesItsRecordBackToo) {
  REPORTS.create();
  Sql sql("REPORTS.DAT");
  sql.exec("CREATE TRIGGER refuse BEFORE INSERT ON INSTRUCT BEGIN SELECT RAISE(ABORT, 'memo refused'); END");
  REPORTS.clear();
  REP.DESCR = "Sales";
  REP.INSTRUCT = "Some text";
  REPORTS.add();
  EXPECT_EQ(errorCode(), kFileError);
  EXPECT_EQ(errorText(), "memo refused");
  EXPECT_EQ(sql.one("SELECT count(*) FROM REPORTS"), "0");
  EXPECT_EQ(REPORTS.position(), 0);
}

TEST_F(DataFileTest, AnAddGetsTheNextNumberInPlaceOfATakenOneAndAChangeIsRefusedWith40) {
  makeReports();
  REPORTS.open();
  REPORTS.clear();
  REP.DESCR = "Other";
  REP.RPTIN = 2;
  REPORTS.add();
  ASSERT_EQ(errorCode(), kNoError);

  REPORTS.clear();
  REP.DESCR = "Third";
  REP.RPTIN = 1;
  REP.INSTRUCT = "memo";
  REPORTS.add();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(REP.RPTIN, 3);  // the buffer holds the number the record got
  const std::int32_t third = REPORTS.position();
  REPORTS.get(third);
  EXPECT_EQ(REP.RPTIN, 3);
  EXPECT_EQ(REP.INSTRUCT, "memo");

  std::string before = bytesOf("REPORTS.DAT");
  REPORTS.get(2);
  REP.RPTIN = 1;
  REPORTS.change();
  EXPECT_EQ(errorCode(), kDuplicateKey);
  EXPECT_EQ(errorText(), "Duplicate key value");
  EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
}

TEST_F(DataFileTest, AFileHeldByAnotherProgramIsWaitedForAsTheWaitSays) {
  makeReports();
  REPORTS.open();
  testing::makeDevices({{"LPT1", "Printer", 1}});
  // The devices' DELETE journal lets a transaction keep readers out; the catalogue's WAL journal
  // lets nothing but a writer keep its writers out.
  Sql devices("ROZODI.DAT"), other("REPORTS.DAT");
  Sql* holder = &devices;
  std::string held = "ROZODI.DAT";
  struct Unwound {};
  int asked = 0;
  // Let go of after three questions; given up; thrown out of.
  enum class Then { LetGo, GiveUp, Throw } then = Then::LetGo;
  setBusyWait([&](const std::string& file, long) -> bool {
    EXPECT_EQ(file, held);
    ++asked;
    if (then == Then::Throw) throw Unwound{};
    if (then == Then::GiveUp) return false;
    if (asked == 3) holder->exec("ROLLBACK");
    return true;
  });
  struct Unset {
    ~Unset() { setBusyWait({}); }
  } unset;

  devices.exec("BEGIN EXCLUSIVE");
  ROZODI.get(1);
  EXPECT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(asked, 3);

  holder = &other;
  held = "REPORTS.DAT";
  REPORTS.get(1);
  other.exec("BEGIN IMMEDIATE");
  then = Then::GiveUp;
  REP.DESCR = "Not saved";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kFileBusy);
  EXPECT_EQ(errorText(), "database is locked");
  then = Then::Throw;
  EXPECT_THROW(REPORTS.change(), Unwound);
  other.exec("ROLLBACK");
  REPORTS.get(1);
  EXPECT_EQ(REP.DESCR, "Sales");
}

TEST_F(DataFileTest, InjectedFailureStopsOneWriteOnly) {
  makeReports();
  REPORTS.open();
  std::string before = bytesOf("REPORTS.DAT");
  using Write = void (DataFile::*)();
  for (Write w : {&DataFile::add, &DataFile::change, &DataFile::remove}) {
    REPORTS.get(1);
    TEST_failNextWrite(REPORTS, kFileError, "Disk full");
    (REPORTS.*w)();
    EXPECT_EQ(errorCode(), kFileError);
    EXPECT_EQ(errorText(), "Disk full");
    EXPECT_EQ(bytesOf("REPORTS.DAT"), before);
  }
  REP.DESCR = "Changed";
  REPORTS.change();
  EXPECT_EQ(errorCode(), kNoError) << errorText();
}

TEST_F(DataFileTest, WritesWithoutACurrentRecordAreRefused) {
  makeReports();
  REPORTS.open();
  REPORTS.get(0);
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(REPORTS.position(), 0);
  for (auto w : {&DataFile::change, &DataFile::remove}) {
    (REPORTS.*w)();
    EXPECT_EQ(errorCode(), kRecordNotFound);
  }
  REPORTS.get(99);
  EXPECT_EQ(errorCode(), kRecordNotFound);
  // A record deleted by someone else since it was read.
  REPORTS.get(1);
  Sql("REPORTS.DAT").exec("DELETE FROM REPORTS");
  REPORTS.change();
  EXPECT_EQ(errorCode(), kRecordNotFound);
}

TEST_F(DataFileTest, PositionsAreNeverReused) {
  REPORTS.create();
  for (int i = 1; i <= 3; ++i) {
    REPORTS.clear();
    REP.RPTIN = i;
    REPORTS.add();
  }
  REPORTS.get(3);
  REPORTS.remove();
  REPORTS.close();
  REPORTS.open();
  REPORTS.clear();
  REP.RPTIN = 3;
  REPORTS.add();
  EXPECT_EQ(REPORTS.position(), 4);
}

TEST_F(DataFileTest, ReadByKeyValueFindsTheFirstOfEqualKeys) {
  ROZODI.create();
  for (auto [port, des] : {std::pair{"LPT1", "first"}, {"COM1", "other"}, {"LPT1", "second"}}) {
    ROZODI.clear();
    KXP.PORT = port;
    KXP.PORTDES = des;
    ROZODI.add();
  }
  long reads = TEST_readCount(ROZODI);
  ROZODI.clear();
  KXP.PORT = "LPT1";
  ROZODI.get(RozodiRecord::BY_PORT);
  EXPECT_EQ(errorCode(), kNoError);
  EXPECT_EQ(KXP.PORTDES, "first");
  EXPECT_EQ(ROZODI.position(), 1);
  KXP.PORT = "lpt1";  // BY_PORT tells case apart
  ROZODI.get(RozodiRecord::BY_PORT);
  EXPECT_EQ(errorCode(), kRecordNotFound);
  EXPECT_EQ(KXP.PORTDES, "first");
  EXPECT_EQ(TEST_readCount(ROZODI), reads + 1);
}

// ---- Values from outside

TEST_F(DataFileTest, OutsideValuesReadSafely) {
  makeReports();
  ROZODI.create();
  ROZODI.close();
  Sql reports("REPORTS.DAT");
  reports.exec(
      "INSERT INTO REPORTS (POSITION, DESCR, RPT_PATH, RPT_DEF, DAT_PATH, DATA_DEF, RPTIN) VALUES"
      " (10, 'Caf\xC3\xA9 \xC5\x81\xC3\xB3"
      "d\xC5\xBA \xE2\x96\x91', NULL, 'ABCDEFGHIJKLMNOP', 12, NULL, 123456),"
      " (11, '" +
      std::string(60, 'D') +
      "', 'p', 'd', 'q', 'e', 'abc'),"
      " (12, 'x', 'p', 'd', 'q', 'e', 12.7);"
      "INSERT INTO INSTRUCT VALUES (10, 'one\r\ntwo \xE2\x98\x83\r\n'), (11, NULL),"
      " (12, '" +
      std::string(4000, 'm') + "')");
  Sql("ROZODI.DAT").exec("INSERT INTO ROZODI (PORT, PORTDES, PORTORD) VALUES ('P', NULL, 'not a number')");
  REPORTS.open();
  ASSERT_EQ(errorCode(), kNoError) << errorText();

  REPORTS.get(10);
  EXPECT_EQ(REP.DESCR.str(), padTo("Caf\x82 ?\xA2"
                                   "d? \xB0",
                                   50));
  EXPECT_TRUE(REP.RPT_PATH.blank());
  EXPECT_EQ(REP.RPT_DEF.str(), "ABCDEFGHIJKL");
  EXPECT_EQ(REP.DAT_PATH, "12");
  EXPECT_TRUE(REP.DATA_DEF.blank());
  EXPECT_EQ(REP.RPTIN, 123456);
  EXPECT_EQ(REP.INSTRUCT, "one\ntwo ?");

  REPORTS.get(11);
  EXPECT_EQ(REP.DESCR.str(), std::string(50, 'D'));
  EXPECT_EQ(REP.RPTIN, 0);
  EXPECT_EQ(REP.INSTRUCT, "");

  REPORTS.get(12);
  EXPECT_EQ(REP.RPTIN, 12);
  EXPECT_EQ(REP.INSTRUCT.size(), std::size_t(kMemoLines * kMemoCols + kMemoLines - 1));

  ROZODI.open();
  ROZODI.get(1);
  ASSERT_EQ(errorCode(), kNoError) << errorText();
  EXPECT_EQ(KXP.PORT, "P");
  EXPECT_TRUE(KXP.PORTDES.blank());
  EXPECT_EQ(KXP.PORTORD, 0.0);
}

}  // namespace
}  // namespace kx

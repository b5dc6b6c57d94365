// The list-directed WRITE where POSIX alone can make it happen: writes that
// the system refuses (through the fake system calls), and the console unit
// on a standard output the test has put in place.
#include "runtime/output/for_wseq_lis.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "output/list_writes.h"
#include "runtime/io_api.h"
#include "support/fake_calls.h"
#include "support/text_unit.h"

namespace outfield {
namespace {

using namespace list_writes;
using testing_support::ScratchFile;

// Write calls that fail with ENOSPC, the first `count` times.
class FailingWrites {
 public:
  // From construction on, the first `count` write calls report ENOSPC and later ones go through
  // again, so a test can lose one record and still see what the writer does next.
  explicit FailingWrites(int count) { calls_.fail(testing::Call::write, ENOSPC, count); }

 private:
  testing::FakeCalls calls_;
};

TEST(Failures, RecordLostBeforeANumberIsReportedAtTheEndAndTheRestDropped) {
  // A 4-byte integer takes 12 columns, so two need 24 and pass the width of 20: the second item
  // has to write out the first one's record, and that is the write refused.
  TableTextUnit unit(1111, width(20));
  std::vector<StatusCode> results;
  {
    FailingWrites failing(1);
    results = write_statement(1111, {int4(1), int4(2), int4(3)}, kErrorBranch);
  }
  EXPECT_EQ(results, (std::vector<StatusCode>{0, 0, 38})) << "the statement goes on to its end";
  EXPECT_EQ(unit.bytes(), blanks(11) + "2" + kCrLf)
      << "the record being built at the end is not written";
  // Neither the old error nor the unwritten 3 carries over into a new statement.
  EXPECT_EQ(last_result(1111, {int4(4)}, kErrorBranch), kSuccess);
  EXPECT_EQ(unit.bytes(), blanks(11) + "2" + kCrLf + blanks(11) + "4" + kCrLf);
}

TEST(Failures, RecordLostWhileSplittingCharactersEndsTheStatementAtOnce) {
  // A line of 10 holds the leading blank and 9 characters, so 25 characters need three records,
  // and the refused write happens inside the first item.
  TableTextUnit unit(1111, width(10));
  std::vector<StatusCode> results;
  {
    FailingWrites failing(1);
    results =
        write_statement(1111, {chars(std::string(25, 'z')), int4(1), chars("never")}, kErrorBranch);
  }
  // The two later items repeat the status and write nothing, though the system would accept their
  // writes by then.
  EXPECT_EQ(results, (std::vector<StatusCode>{38, 38, 38}));
  EXPECT_EQ(unit.bytes(), "");
  EXPECT_EQ(last_result(1111, {chars("next")}, kErrorBranch), kSuccess);
  EXPECT_EQ(unit.bytes(), " next" + kCrLf);
}

TEST(Failures, LastRecordRefusedGives38) {
  TableTextUnit unit(1111, width(80));
  // The short record stays in the buffer until the statement ends, so the failure has to come back
  // from the last item.
  FailingWrites failing(1);
  EXPECT_EQ(last_result(1111, {chars("x")}, kErrorBranch), 38);
}

TEST(ImplicitConnection, ConsoleUnitWritesTheStandardOutput) {
  ScratchFile output;
  // The body changes the environment and descriptor 1, so it runs in a child. Both must be in
  // place before the first statement, which connects the unit.
  ASSERT_EQ(in_fresh_run({},
                         [&] {
                           ::unsetenv("FOR_PRINT");
                           ::dup2(::open(output.path().c_str(), O_WRONLY), 1);
                           // 3.0e10 lies halfway between two floats 2048 apart and rounds to
                           // 30000001024, hence the digits 3.0000001E+10.
                           return all_succeed(-1, {{chars("i="), int4(1), chars("j="), int4(2),
                                                    chars("Arr="), real4(3.0e10f)}});
                         }),
            0);
  EXPECT_EQ(output.bytes(), " i=" + blanks(11) + "1 j=" + blanks(11) + "2 Arr=" + blanks(2) +
                                "3.0000001E+10" + kCrLf);
}

}  // namespace
}  // namespace outfield

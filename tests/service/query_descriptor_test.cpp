// queryDescriptor against an object of the test's own: what it sends and
// what it makes of the answer.
#include <gtest/gtest.h>

#include "ipc/IBinder.h"
#include "ipc/Parcel.h"
#include "ipc/String16.h"
#include "service_common.h"

namespace {

// Answers with `status` and, on success, with `answer` and a second string.
class ScriptedObject : public ipc::IBinder {
 public:
  ScriptedObject(ipc::status_t status, const char* answer) : status_(status), answer_(answer) {}

  // Counts every call and records whether it carried the query queryDescriptor must send: code
  // 0x5F4E5446, an empty data parcel and flags 0. Each call overwrites the flag.
  ipc::status_t sendTransaction(uint32_t code, const ipc::Parcel& data, ipc::Parcel* reply,
                                uint32_t flags) override {
    ++calls;
    sentRightQuery = code == 0x5F4E5446 && data.dataSize() == 0 && flags == 0;
    if (status_ != ipc::OK) {
      reply->setError(status_);
    } else {
      reply->writeString16(answer_);
      // A second string follows the answer, so the test can show that only the first string is
      // taken as the descriptor.
      reply->writeString16(ipc::String16("never read"));
    }
    return status_;
  }
  bool isRemote() const override { return true; }

  int calls = 0;
  bool sentRightQuery = false;

 private:
  ipc::status_t status_;
  ipc::String16 answer_;
};

// With no object there is nothing to ask, and the result is an empty descriptor.
TEST(QueryDescriptor, NullObjectGivesEmptyDescriptor) {
  EXPECT_TRUE(service::queryDescriptor(nullptr).empty());
}

TEST(QueryDescriptor, SendsAnEmptyQueryAndReadsTheFirstString) {
  // A non-ASCII answer, compared as String16, shows that the descriptor comes back exactly as the
  // object wrote it.
  ipc::sp<ScriptedObject> object = ipc::make<ScriptedObject>(ipc::OK, "d\xC3\xA9mo.IEcho");
  EXPECT_EQ(service::queryDescriptor(object), ipc::String16("d\xC3\xA9mo.IEcho"));
  EXPECT_EQ(object->calls, 1);
  EXPECT_TRUE(object->sentRightQuery);
}

TEST(QueryDescriptor, FailedTransactionGivesEmptyDescriptor) {
  // A dead object and a refused code both give an empty descriptor, and the count of one call each
  // shows that a failure is not retried.
  for (ipc::status_t failure : {ipc::DEAD_OBJECT, ipc::UNKNOWN_TRANSACTION}) {
    ipc::sp<ScriptedObject> object = ipc::make<ScriptedObject>(failure, "unused");
    EXPECT_TRUE(service::queryDescriptor(object).empty()) << failure;
    EXPECT_EQ(object->calls, 1);
  }
}

}  // namespace

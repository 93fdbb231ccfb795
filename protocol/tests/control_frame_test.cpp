/*
 * Pins the control protocol's bytes: the request header, the response header and the JSON error
 * bodies. The header tests compare against literal bytes in both directions, so an encoder and
 * decoder that changed together would still fail.
 */
#include "protocol/control_frame.h"

#include <gtest/gtest.h>

#include "protocol/error_codes.h"

namespace quorvane::protocol {
namespace {

// The 20 bytes are fields of 4, 2, 2, 8 and 4 bytes with no padding between them. Length 0x10000
// ends up as 00 00 01 00, and the id's differing bytes would show any swap.
TEST(ControlFrame, RequestHeaderIsLittleEndianAndPacked) {
  RequestHeader header;
  header.op = 2;
  header.request_id = 0x1122334455667788;
  header.payload_length = 0x10000;
  const RequestHeaderBytes expected = {0x4E, 0x52, 0x56, 0x51, 0x01, 0x00, 0x02, 0x00, 0x88, 0x77,
                                       0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(EncodeRequestHeader(header), expected);
  EXPECT_EQ(DecodeRequestHeader(expected), header);
}

TEST(ControlFrame, ResponseHeaderIsLittleEndianAndPacked) {
  ResponseHeader header;
  // A non-zero reserved value shows that the field is carried through both ways, as EF BE on the
  // wire.
  header.reserved = 0xBEEF;
  header.request_id = 0x0102030405060708;
  header.status = 4;
  // 38 is 0x26, the first of the last four bytes.
  header.body_length = 38;
  const ResponseHeaderBytes expected = {0x4E, 0x52, 0x56, 0x51, 0x01, 0x00, 0xEF, 0xBE,
                                        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                        0x04, 0x00, 0x00, 0x00, 0x26, 0x00, 0x00, 0x00};
  EXPECT_EQ(EncodeResponseHeader(header), expected);
  EXPECT_EQ(DecodeResponseHeader(expected), header);
}

TEST(ControlFrame, ErrorBodiesAreByteExact) {
  EXPECT_EQ(MakeErrorBody("tunnel_already_running"), R"({"error":"tunnel_already_running"})");
  // The number is appended in unsigned decimal: 0x80320009 is 2150760457, which a signed 32-bit
  // value would show as negative.
  EXPECT_EQ(MakeErrorBody(error_code::WithErrorNumber(error_code::kWfpFilterFailed, 0x80320009)),
            R"({"error":"wfp_filter_failed_2150760457"})");
  EXPECT_EQ(MakeErrorBody("access_denied"), body::kAccessDenied);
  EXPECT_EQ(MakeErrorBody(error_code::kTooManyConnections), body::kTooManyConnections);
  // Zero is appended like any other number, not left out.
  EXPECT_EQ(error_code::WithErrorNumber(error_code::kCreateAdapterFailed, 0),
            "create_adapter_failed_0");
}

}  // namespace
}  // namespace quorvane::protocol

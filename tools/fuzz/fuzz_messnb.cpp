// vestrano: robust estimation kernels for the negative binomial model. GPL (>= 2).
//
// messnb_(code, label, iflag): any code, any eight bytes of label, any flag.
// iflag = 1 ends the call with "Input parameter error(s) in <label>" and
// prints nothing; every other flag prints "<label>: warning no" and the code,
// and returns.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  Draw d(data, size);
  Buf<int> code(1, "code");
  Buf<char> label(8, "label");
  Buf<int> iflag(1, "iflag");
  code[0] = d.any_int();
  for (int k = 0; k < 8; ++k) label[static_cast<std::size_t>(k)] = static_cast<char>(d.byte());
  const int flags[] = {1, 0, 2, -1, INT_MIN, INT_MAX};
  iflag[0] = d.choice(4) == 0 ? d.any_int() : flags[d.choice(6)];

  reset();
  const bool returned = returns_normally([&] { messnb_(code.data(), label.data(), iflag.data()); });
  if (iflag[0] == 1) {
    FUZZ_CHECK(!returned, "iflag = 1 ends the call");
    FUZZ_CHECK(host.exit_len == 36, "36 characters");
    FUZZ_CHECK(std::memcmp(host.exit_text, "Input parameter error(s) in ", 28) == 0, "prefix");
    FUZZ_CHECK(std::memcmp(host.exit_text + 28, label.data(), 8) == 0, "label");
    FUZZ_CHECK(host.nmsg == 0, "nothing printed");
  } else {
    FUZZ_CHECK(returned, "a warning returns");
    FUZZ_CHECK(host.nmsg == 1, "one line printed");
    const Message& m = host.msg[0];
    FUZZ_CHECK(m.nchar == 20 && m.len == 20 && m.ndata == 1, "label text of 20 characters");
    FUZZ_CHECK(std::memcmp(m.text, label.data(), 8) == 0, "label first");
    FUZZ_CHECK(std::memcmp(m.text + 8, ": warning no", 12) == 0, "then the suffix");
    FUZZ_CHECK(m.code == code[0], "the code unchanged");
  }
  return 0;
}

// The floor for a coverage run: reads every byte of the named inputs once and writes as many
// bytes as the run wrote, once, and does nothing else.
//
//   read_write_floor INPUT... -- OUTPUT=SIZE...    (OUTPUT "-" is standard output)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  static char buffer[1 << 16];
  int i = 1;
  unsigned long long checksum = 0;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    FILE* input = std::fopen(argv[i], "rb");
    if (!input) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, input)) > 0) checksum += static_cast<unsigned char>(buffer[got - 1]);
    std::fclose(input);
  }
  for (++i; i < argc; ++i) {
    std::string output_arg = argv[i];
    size_t equals = output_arg.rfind('=');
    if (equals == std::string::npos) return 2;
    std::string path = output_arg.substr(0, equals);
    unsigned long long left = std::strtoull(output_arg.c_str() + equals + 1, nullptr, 10);
    FILE* output = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    if (!output) return 1;
    while (left > 0) {
      size_t piece = left < sizeof buffer ? static_cast<size_t>(left) : sizeof buffer;
      if (std::fwrite(buffer, 1, piece, output) != piece) return 1;
      left -= piece;
    }
    if (output != stdout) std::fclose(output);
  }
  return checksum == 1 ? 3 : 0;  // keeps the reads from being optimised away
}

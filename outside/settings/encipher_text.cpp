// encipher-text TEXT: prints the enciphered (uppercase hex) form that the control program keeps in
// the EUP and GPW settings, so that scripts can write a saved password with regtool.
#include <iostream>
#include <string>

#include "control/service/data_file_scrambler.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string(argv[1]) == "--help") {
    std::cerr << "usage: encipher-text TEXT\nprints the enciphered form of TEXT (EUP and GPW settings)\n";
    return argc == 2 ? 0 : 2;
  }
  std::cout << control::DataFileScrambler::ScrambleToText(argv[1]) << "\n";
  return 0;
}

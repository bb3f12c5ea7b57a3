// Prints the folders that a program built in this tree finds when it runs; test_folders_test.cpp
// runs copies of it placed in other trees and in none.
#include <iostream>

#include "cmake/test_main/test_folders.h"

int main() {
  std::cout << "source=" << OT_SOURCE_DIR.string() << "\nbuild=" << OT_BUILD_DIR.string() << "\n";
  return 0;
}

// The floor of a C++ program's start: the usual "hello", linked as ambrevo is (dynamic
// libstdc++, PIE, read-only relocations bound at start), which the start-up benchmark divides
// by. It pays the standard streams' initialiser, which ambrevo does not.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}

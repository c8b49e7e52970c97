// Prints one line and ends: a program that shows whether Wine started it.
#include <cstdio>

int main() {
  std::printf("started\n");
  return 0;
}

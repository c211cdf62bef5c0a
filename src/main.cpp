// Entry point of the desktop application.
#include <cstdio>

int main(int argc, char** argv) {
    std::puts("Pellary");
    return 0;
}

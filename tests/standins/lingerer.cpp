// Stays running until it is killed, for process-termination tests. Exits by
// itself after five minutes so that a failed test leaves nothing behind.
#include <windows.h>

int main() {
    for (int second = 0; second < 300; ++second) Sleep(1000);
    return 0;
}

// Process entry of the demo.
#include "app/entry.h"

int main() {
    return DemoMain();
}

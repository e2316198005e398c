// A planted break of the include boundary: the boundary test must find all three includes.
// clang-format off
#include <unistd.h>
#include <QWidget>
#include <sane/sane.h>

int Planted() {
    return 0;
}

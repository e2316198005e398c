// A planted break of the include boundary: the boundary test must find both includes.
#include <unistd.h>
#include <QWidget>

int Planted() {
    return 0;
}

#include "source_scan.h"

void scan_for_source_files() {}

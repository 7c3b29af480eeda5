#include "listings.h"

void output_data() {}

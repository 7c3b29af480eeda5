// Summaries on standard output and the annotated listings.
#pragma once

void output_data();

/* A small C library that module projects link: it formats numbers as text and sums their digits. */
#ifndef CHECKSUM_H
#define CHECKSUM_H

/* The digits of value written in base 10 with snprintf, summed, and divided by divisor (a
   division that calls the compiler's support library on ARMv5TE). */
int checksum_digits(int value, int divisor);

#endif

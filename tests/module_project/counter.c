/* A library of the project, built with whatever options its target gives it. */
int count_up(int value) { return value + 1; }

/* Doubles its argument; only large values get here. */
static int twice(int x)
{
  return x + x;
}

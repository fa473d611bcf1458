/* The tool of the proxy benchmark: what a start costs with nothing to do. */
int main(void) { return 0; }

#include "TestEnv.h"
int main() { return 0; }

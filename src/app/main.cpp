#include "app/application.h"

int main(int argc, char** argv) { return tessaly::Run_Program(argc, argv); }

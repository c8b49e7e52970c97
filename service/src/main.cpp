/*
 * Program entry that hands its arguments to the service and returns its exit code.
 */
#include "ostrel_service/service_main.hpp"

int main(int argc, char** argv) { return ostrel_service::service_main(argc, argv); }

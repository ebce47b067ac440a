// service: lists, checks and calls the services registered with the
// object-IPC service manager. Usage: service -h.
#include "service_driver.h"

int main(int argc, char** argv) { return service::runServiceTool(argc, argv); }

// Must not build: the command line reaches the network only through the job.
#include "httpclient.h"

// Must not build: the window reaches the network only through the job.
#include "httpclient.h"

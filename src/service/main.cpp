/*
 * Passes CORE_SHA256 to serviceMain, whose return value becomes the exit status.
 */
#include "core_digest.h"
#include "service/service_body.h"

int main() {
    return serviceMain(CORE_SHA256);
}

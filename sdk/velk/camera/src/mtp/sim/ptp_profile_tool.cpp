// The profile tool: builds a camera profile folder from its readable definition.
//   fennick-ptp-profile DEFINITION.json OUTPUT_FOLDER
// The built-in profiles in resources/ptp-profiles are made with it
// (scripts/make-ptp-profiles), and so are the EOS ones in resources/eos-profiles, whose
// definitions list the first event poll (scripts/make-eos-profiles).
#include <cstdio>

#include "velk/camera/src/mtp/sim/mtp_profile.h"
#include "velk/core/file.h"
#include "velk/core/log.h"

using namespace velk;

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: fennick-ptp-profile DEFINITION.json OUTPUT_FOLDER\n");
        return 2;
    }
    log_open();
    filecontents_t definition;
    filecontents_initialise(definition);
    mtp_profile_t profile;
    mtp_profile_initialise(profile);
    int status = 1;
    if (!filecontents_load(definition, string_make(argv[1])))
        fprintf(stderr, "fennick-ptp-profile: cannot read %s\n", argv[1]);
    else if (!mtp_profile_define(profile, filecontents_as_string(definition)))
        fprintf(stderr, "fennick-ptp-profile: %s is not a valid definition\n", argv[1]);
    else if (!mtp_profile_save(profile, string_make(argv[2])))
        fprintf(stderr, "fennick-ptp-profile: cannot write %s\n", argv[2]);
    else
        status = 0;
    mtp_profile_release(profile);
    filecontents_release(definition);
    log_close();
    return status;
}

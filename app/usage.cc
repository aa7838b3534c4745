#include "app/usage.h"

namespace korvel::app {

std::string UsageText() {
  return R"(Usage: korvel DATABASE MODE JOBS DEVICE-DOC EXCHANGE-DIR EXPORT-DOC EXTRA-ABBREV
       korvel --help | --version

Synchronises a host time-and-billing database with the Vantro device: one job
a run, reported through result files and the exit code. Parameters are
positional; one not given reads as empty.

  1 DATABASE      path of the host database (list job: the output file)
  2 MODE          DEMO              demo job, no database
                  PREMIUMDATABASES  list job: writes the network database list
                                    to DATABASE
                  PREMIUM           database job on a local database
                  REMOTE            database job on a remote database
                  anything else     database job on a local database
                  (REMOTE and other words first check that DATABASE exists;
                  a missing path shows "Path Not Found" and ends with 0)
  3 JOBS          contains IMP: import the device's slips and timers
                  contains EXP: export the database for the device
                  (case matters; both may be given, in any order)
  4 DEVICE-DOC    the device's document to import (JSON on its first line)
  5 EXCHANGE-DIR  folder of msgstovantro.json, createmsg.txt and the overflow
                  files clientstovantro<N>.json; used as a prefix, so end it
                  with '/'
  6 EXPORT-DOC    path of the export document
  7 EXTRA-ABBREV  a second abbreviation file to export after the host's own

Exit codes:
  0   the job ran to its end, or the database path was not found
  1   an error ended the job; its message went to the error box or stderr
  9   the database cannot be opened
  10  the device document belongs to another database and holds slips
  11  the device document belongs to another database and the answer was No
  12  the current user has no right to add slips
  14  the network database list file was written

Settings (environment variables over korvel.conf beside the executable):
  KORVEL_HOST_LIBRARY       the host database library (libhostdb32.so beside
                            korvel)
  KORVEL_ACCESS_KEY         the host API access key: four 32-bit words,
                            comma-separated
  KORVEL_CODEPAGE           code page of the host's texts (1252)
  KORVEL_SHORT_DATE, KORVEL_LONG_TIME, KORVEL_DECIMAL_SEPARATOR,
  KORVEL_TIME_SEPARATOR     regional formats (default: the POSIX locale)
  KORVEL_UI                 auto, window or headless
  KORVEL_CONFIRM            ask, yes or no: answers "Database is Different"
)";
}

// KORVEL_VERSION comes from the project's version in the build.
std::string VersionText() { return std::string("korvel ") + KORVEL_VERSION + "\n"; }

}  // namespace korvel::app

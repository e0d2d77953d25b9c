/* SPDX-License-Identifier: MIT */
/* A library's public header in the variants of abi_check_test.sh. */
#ifndef FIXTURE_H
#define FIXTURE_H
/* Declares a small interface whose record size, result type, parameter width and set of functions
   depend on the macros defined by the build. */
struct fixture_record {
	int id;
	unsigned short flags;
#ifdef GROWN
	/* Enlarges the record from 8 to 12 bytes where int has 4. */
	int added;
#endif
};
#ifdef NAMED_RESULTS
#define FIXTURE_FAILED (-1)
enum fixture_result { FIXTURE_OK = 0, FIXTURE_ERROR = FIXTURE_FAILED, FIXTURE_ARGUMENT = -2 };
enum fixture_result fixture_read(struct fixture_record *record);
#else
int fixture_read(struct fixture_record *record);
#endif
#ifdef WIDER_PARAMETER
int fixture_scale(long value);
#elif !defined(REMOVED)
int fixture_scale(int value);
#endif
#ifdef ADDED
int fixture_added(void);
#endif
#endif

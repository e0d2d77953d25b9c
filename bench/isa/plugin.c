// SPDX-License-Identifier: MIT
// A QEMU TCG plugin (host C) that counts guest instructions and system
// calls between markers that the measured program sets.
//
// A marker is write(-1, NULL, ISA_MARKER | id << 2 | end << 1 | all): a call
// that fails with EBADF in the guest and that this plugin recognises by its
// arguments. A begin marker (end = 0) notes the counters of the calling
// thread (or, with all = 1, the sums over every thread); the matching end
// marker prints one line to QEMU's plugin log:
//
//     count ID INSTRUCTIONS SYSCALLS
//
// the instructions of every translation block started since the begin
// marker, and the system calls other than markers. Counts are per guest
// thread (a virtual CPU each in user mode).
//
// In system mode (the board) the plugin also splits instructions by
// address: with "kernel=0xbf000000" a block starting at or above that
// address counts as kernel time (modules from 0xbf000000, the kernel from
// 0xc0000000 with a 3 GiB user split), except ARM Linux's user helpers at
// the top of the vector page, 0xffff0f60-0xffff0fff: user code that the C
// library calls there for atomics and the thread pointer on ARMv5. There
// the markers are not system calls the plugin can see, so it prints the
// totals at exit, and every time the guest executes the marker instruction
// sequence (see "mark" below).
//
// Debian's qemu-user ships no plugin header: the few entry points of the
// version-1 interface used here are declared below.
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ISA_EXPORT __attribute__((visibility("default")))

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;

typedef struct {
	const char *target_name;
	struct {
		int min;
		int cur;
	} version;
	bool system_emulation;
	union {
		struct {
			int smp_vcpus;
			int max_vcpus;
		} system;
	};
} qemu_info_t;

enum { QEMU_PLUGIN_CB_NO_REGS = 0 };
enum { QEMU_PLUGIN_INLINE_ADD_U64 = 0 };

typedef void (*tb_trans_cb)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*vcpu_udata_cb)(unsigned int vcpu, void *userdata);
typedef void (*syscall_cb)(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
			   uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6,
			   uint64_t a7, uint64_t a8);
typedef void (*atexit_cb)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, tb_trans_cb cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
uint64_t qemu_plugin_tb_vaddr(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
const void *qemu_plugin_insn_data(const struct qemu_plugin_insn *insn);
size_t qemu_plugin_insn_size(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_tb_exec_cb(struct qemu_plugin_tb *tb, vcpu_udata_cb cb, int flags,
					  void *userdata);
void qemu_plugin_register_vcpu_tb_exec_inline(struct qemu_plugin_tb *tb, int op, void *ptr,
					      uint64_t imm);
void qemu_plugin_register_vcpu_syscall_cb(qemu_plugin_id_t id, syscall_cb cb);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, atexit_cb cb, void *userdata);
void qemu_plugin_outs(const char *string);

ISA_EXPORT int qemu_plugin_version = 1;

#define ISA_MARKER 0x15a00000u
#define ISA_MARKER_MASK 0xfff00000u
#define ISA_MAX_VCPUS 64
#define ISA_MAX_IDS 4096
#define ARM_SYS_WRITE 4
// The user helpers at the top of ARM Linux's vector page.
#define ARM_USER_HELPERS_START 0xffff0f60u
#define ARM_USER_HELPERS_END 0xffff1000u

struct counters {
	uint64_t insns;
	uint64_t syscalls;
};

static struct counters per_vcpu[ISA_MAX_VCPUS];
static struct counters begun[ISA_MAX_IDS];

// System mode: user and kernel instructions apart, one virtual CPU.
static uint64_t kernel_start;
static uint64_t user_insns, kernel_insns;
static bool system_mode;

// "mark": the guest's marker sequence in system mode, three instructions
// that no compiler emits: mov r12, r12 ; mov r11, r11 ; mov r12, r12.
static const uint32_t mark_sequence[3] = {0xe1a0c00c, 0xe1a0b00b, 0xe1a0c00c};
static uint64_t marks;

static void count_block(unsigned int vcpu, void *userdata)
{
	per_vcpu[vcpu % ISA_MAX_VCPUS].insns += (uintptr_t)userdata;
}

static void print_totals(const char *what)
{
	char line[160];
	snprintf(line, sizeof(line), "%s %" PRIu64 " user %" PRIu64 " kernel %" PRIu64 "\n", what,
		 marks, user_insns, kernel_insns);
	qemu_plugin_outs(line);
}

static void count_mark(unsigned int vcpu, void *userdata)
{
	(void)vcpu;
	(void)userdata;
	marks++;
	print_totals("mark");
}

// The block holds the marker sequence at instruction i.
static bool holds_mark(const struct qemu_plugin_tb *tb, size_t n, size_t i)
{
	if (i + 3 > n)
		return false;
	for (size_t k = 0; k < 3; k++) {
		const struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i + k);
		uint32_t word;
		if (qemu_plugin_insn_size(insn) != 4)
			return false;
		memcpy(&word, qemu_plugin_insn_data(insn), 4);
		if (word != mark_sequence[k])
			return false;
	}
	return true;
}

static void translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
	(void)id;
	size_t n = qemu_plugin_tb_n_insns(tb);
	if (!system_mode) {
		qemu_plugin_register_vcpu_tb_exec_cb(tb, count_block, QEMU_PLUGIN_CB_NO_REGS,
						     (void *)(uintptr_t)n);
		return;
	}
	uint64_t pc = qemu_plugin_tb_vaddr(tb);
	bool user =
		pc < kernel_start || (pc >= ARM_USER_HELPERS_START && pc < ARM_USER_HELPERS_END);
	uint64_t *counter = user ? &user_insns : &kernel_insns;
	qemu_plugin_register_vcpu_tb_exec_inline(tb, QEMU_PLUGIN_INLINE_ADD_U64, counter, n);
	for (size_t i = 0; i < n; i++) {
		if (holds_mark(tb, n, i)) {
			qemu_plugin_register_vcpu_tb_exec_cb(tb, count_mark, QEMU_PLUGIN_CB_NO_REGS,
							     NULL);
			break;
		}
	}
}

static struct counters sum_all(void)
{
	struct counters sum = {0, 0};
	for (int i = 0; i < ISA_MAX_VCPUS; i++) {
		sum.insns += per_vcpu[i].insns;
		sum.syscalls += per_vcpu[i].syscalls;
	}
	return sum;
}

static void on_syscall(qemu_plugin_id_t id, unsigned int vcpu, int64_t num, uint64_t a1,
		       uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6, uint64_t a7,
		       uint64_t a8)
{
	(void)id, (void)a4, (void)a5, (void)a6, (void)a7, (void)a8;
	struct counters *self = &per_vcpu[vcpu % ISA_MAX_VCPUS];
	uint32_t arg = (uint32_t)a3;
	if (num != ARM_SYS_WRITE || (uint32_t)a1 != 0xffffffffu || a2 != 0 ||
	    (arg & ISA_MARKER_MASK) != ISA_MARKER) {
		self->syscalls++;
		return;
	}
	unsigned marker_id = (arg >> 2) & (ISA_MAX_IDS - 1);
	bool all = arg & 1;
	struct counters now = all ? sum_all() : *self;
	if (!(arg & 2)) {
		begun[marker_id] = now;
		return;
	}
	char line[96];
	snprintf(line, sizeof(line), "count %u %" PRIu64 " %" PRIu64 "\n", marker_id,
		 now.insns - begun[marker_id].insns, now.syscalls - begun[marker_id].syscalls);
	qemu_plugin_outs(line);
}

static void at_exit(qemu_plugin_id_t id, void *userdata)
{
	(void)id;
	(void)userdata;
	if (system_mode)
		print_totals("exit");
}

ISA_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
				   char **argv)
{
	system_mode = info->system_emulation;
	kernel_start = UINT64_MAX;
	for (int i = 0; i < argc; i++) {
		if (strncmp(argv[i], "kernel=", 7) == 0) {
			kernel_start = strtoull(argv[i] + 7, NULL, 0);
		} else {
			fprintf(stderr, "isa plugin: unknown argument %s\n", argv[i]);
			return -1;
		}
	}
	qemu_plugin_register_vcpu_tb_trans_cb(id, translate);
	if (!system_mode)
		qemu_plugin_register_vcpu_syscall_cb(id, on_syscall);
	qemu_plugin_register_atexit_cb(id, at_exit, NULL);
	return 0;
}

// SPDX-License-Identifier: GPL-2.0
#include "motor_fixture.h"

#include <cstring>

void MotorTest::SetUp()
{
	kstub_reset();
	configure('X', 10);
	set('Y', "SUPPORT", "0");
}

void MotorTest::TearDown()
{
	// Closes handles the test left open before unloading; close_axis takes its handle out of
	// files_, so it is not closed again here.
	for (kstub_file *f : files_)
		kstub_close(f);
	files_.clear();
	EXPECT_EQ(kstub_unload(), 0);
	kstub_settle();
	struct kstub_usage u;
	kstub_usage(&u);
	// Unloading leaves nothing registered, allocated or held.
	EXPECT_EQ(u.regions, 0);
	EXPECT_EQ(u.cdevs, 0);
	EXPECT_EQ(u.classes, 0);
	EXPECT_EQ(u.devices, 0);
	EXPECT_EQ(u.allocations, 0);
	EXPECT_EQ(u.timers, 0);
	EXPECT_EQ(u.gpios_requested, 0);
	EXPECT_EQ(kstub_invalid_gpio_writes(), 0u);
}

void MotorTest::set(char axis, const char *suffix, const std::string &value)
{
	std::string name = std::string("CONFIG_") + axis + "_MOTOR_" + suffix;
	ASSERT_EQ(kstub_set_param(name.c_str(), value.c_str()), 0) << name << "=" << value;
}

void MotorTest::configure(char axis, int first_gpio)
{
	set(axis, "SUPPORT", "1");
	set(axis, "MODEL", "24BYJ48_64");
	set(axis, "START_ANGLE", "0");
	set(axis, "END_ANGLE", "90");
	set(axis, "PHY_START_ANGLE", "-10");
	set(axis, "PHY_END_ANGLE", "100");
	set(axis, "CONSTRUCT_MASTER_TEETH", "10");
	set(axis, "CONSTRUCT_SLAVE_TEETH", "10");
	set(axis, "MAX_SPEED", "900");
	set(axis, "DIRECTION", "1");
	const char *lines[] = {"GPIO_A", "GPIO_B", "GPIO_C", "GPIO_D"};
	for (int i = 0; i < 4; i++)
		set(axis, lines[i], std::to_string(first_gpio + i));
}

void MotorTest::load_ok()
{
	ASSERT_EQ(kstub_load(), 0) << kstub_log();
}

kstub_file *MotorTest::open_axis(unsigned int minor, int flags)
{
	kstub_file *f = nullptr;
	int r = kstub_open(MOTOR_MAJOR, minor, flags, &f);
	EXPECT_EQ(r, 0) << "open of minor " << minor;
	if (f)
		files_.push_back(f);
	return f;
}

void MotorTest::close_axis(kstub_file *file)
{
	for (auto it = files_.begin(); it != files_.end(); ++it) {
		if (*it == file) {
			files_.erase(it);
			break;
		}
	}
	kstub_close(file);
}

long MotorTest::action(kstub_file *file, int type, int value, unsigned int flags,
		       unsigned int speed)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = type;
	a.flags = flags;
	// The casts keep 16 bits: a speed of 65536 would reach the driver as 0.
	a.speed = static_cast<uint16_t>(speed);
	a.value = static_cast<int16_t>(value);
	return kstub_ioctl(file, MOTOR_IOC_ACTION, &a);
}

motor_status MotorTest::status(kstub_file *file)
{
	motor_status s;
	// A nonzero fill makes a field the ioctl leaves unwritten show up as an odd value, not a
	// plausible 0.
	std::memset(&s, 0xa5, sizeof(s));
	EXPECT_EQ(kstub_ioctl(file, MOTOR_IOC_GET_STATUS, &s), 0);
	return s;
}

motor_info MotorTest::info(kstub_file *file)
{
	motor_info i;
	std::memset(&i, 0xa5, sizeof(i));
	EXPECT_EQ(kstub_ioctl(file, MOTOR_IOC_GET_INFO, &i), 0);
	return i;
}

long MotorTest::set_limits(kstub_file *file, int lower, int upper)
{
	motor_limits l;
	std::memset(&l, 0, sizeof(l));
	l.limit_min = static_cast<int16_t>(lower);
	l.limit_max = static_cast<int16_t>(upper);
	return kstub_ioctl(file, MOTOR_IOC_SET_LIMITS, &l);
}

int MotorTest::log_count(const std::string &text) const
{
	std::string log = kstub_log();
	int n = 0;
	for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
		n++;
	return n;
}

std::vector<Pattern> patterns(unsigned int first_gpio)
{
	const kstub_gpio_write *w;
	size_t n = kstub_gpio_writes(&w);
	std::vector<Pattern> out;
	// -1 marks a line not written yet; it matches no row in phase_row, even inverted, where it
	// becomes 2.
	Pattern now{0, {-1, -1, -1, -1}};
	for (size_t i = 0; i < n; i++) {
		if (w[i].gpio < first_gpio || w[i].gpio >= first_gpio + 4)
			continue;
		now.level[w[i].gpio - first_gpio] = w[i].value;
		now.ns = w[i].ns;
		// Relies on the fourth line being written last: with first_gpio 10, the write to 13
		// completes the snapshot and gives its time. Levels carry over to the next one.
		if (w[i].gpio == first_gpio + 3)
			out.push_back(now);
	}
	return out;
}

int phase_row(const Pattern &p, bool opp)
{
	static const int rows[8][4] = {
		{1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0},
		{0, 0, 1, 0}, {0, 0, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1},
	};
	for (int r = 0; r < 8; r++) {
		bool same = true;
		// With opp, levels {0, 0, 1, 1} flip to {1, 1, 0, 0} and match row 1.
		for (int l = 0; l < 4; l++)
			same = same && (opp ? 1 - p.level[l] : p.level[l]) == rows[r][l];
		if (same)
			return r;
	}
	return -1;
}

std::vector<Pattern> steps_of(unsigned int first_gpio, bool opp)
{
	std::vector<Pattern> out;
	for (const Pattern &p : patterns(first_gpio))
		if (phase_row(p, opp) >= 0)
			out.push_back(p);
	return out;
}

std::vector<unsigned int> step_rates(int timer)
{
	const kstub_rate *r;
	size_t n = kstub_rates(&r);
	std::vector<unsigned int> out;
	// Start entries carry a rate too, but counting them would give one more rate than steps.
	for (size_t i = 0; i < n; i++)
		if (r[i].timer == timer && !r[i].start)
			out.push_back(r[i].hz);
	return out;
}

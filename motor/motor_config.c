// SPDX-License-Identifier: GPL-2.0
/*
 * Module parameters, the motor model table and the integer conversions from
 * angles to steps and from speeds to step frequencies.
 */
#include <linux/kernel.h>
#include <linux/math64.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/string.h>

#include "motor.h"

// Turns the module parameters into the configuration the rest of the driver runs on. The
// parameters land in motor_params, which stays writable through sysfs; motor_latch_config copies
// them into motor_configs and motor_support, and motor_fill_gpio_records then builds the line
// records in motor_hws, relying on the latched support flags. motor_config_derive comes after
// latching: it looks up the model, checks the angles and computes the step range. The angle and
// speed conversions need the model it sets and return 0 without one.
struct motor_params {
	int support;
	int interface;
	int gpio[MOTOR_LINES];
	int gpio_opp;
	ushort max_speed;
	int direction;
	int forward_direction;
	// Stays NULL until the parameter is given; motor_latch_config copies the text instead of
	// keeping this pointer.
	char *model;
	short start_angle;
	short end_angle;
	short phy_start_angle;
	short phy_end_angle;
	ushort master_teeth;
	ushort slave_teeth;
	int acc_and_dec_disable;
	int pwm_set;
};

// Everything not named here starts at zero, so an axis has no model by default and
// motor_config_derive refuses it until one is given.
static struct motor_params motor_params[MOTOR_AXES] = {
	{ .support = 1, .forward_direction = 1 },
	{ .support = 1, .forward_direction = 1 },
};

#define MOTOR_DESC_SUPPORT "non-zero: the axis exists (default 1)"
#define MOTOR_DESC_INTERFACE "hardware interface, 0: four GPIO lines"
#define MOTOR_DESC_GPIO_A "GPIO number of line A (0 to 511)"
#define MOTOR_DESC_GPIO_B "GPIO number of line B (0 to 511)"
#define MOTOR_DESC_GPIO_C "GPIO number of line C (0 to 511)"
#define MOTOR_DESC_GPIO_D "GPIO number of line D (0 to 511)"
#define MOTOR_DESC_GPIO_OPP "non-zero: every line level inverted, idle high"
#define MOTOR_DESC_MAX_SPEED \
	"highest speed, tenths of a degree per second (0: the model's fastest; at most 32767)"
#define MOTOR_DESC_DIRECTION "phase order of a step: 1 or -1"
#define MOTOR_DESC_FORWARD_DIRECTION \
	"1: step 0 at the start angle, else at the end angle (default 1)"
#define MOTOR_DESC_MODEL \
	"motor model: 24BYJ48_64, 35BYJ46_30, 24BYJ48_25, 24BYJ48_32 or 35BYJ46_22P3"
#define MOTOR_DESC_START_ANGLE "start of the usable range, degrees"
#define MOTOR_DESC_END_ANGLE "end of the usable range, degrees"
#define MOTOR_DESC_PHY_START_ANGLE "mechanical stop at the start, degrees"
#define MOTOR_DESC_PHY_END_ANGLE "mechanical stop at the end, degrees"
#define MOTOR_DESC_CONSTRUCT_MASTER_TEETH "teeth of the gear on the motor shaft"
#define MOTOR_DESC_CONSTRUCT_SLAVE_TEETH "teeth of the gear on the load"
#define MOTOR_DESC_ACC_AND_DEC_DISABLE \
	"non-zero: constant step rate, no acceleration ramp"
#define MOTOR_DESC_PWM_SET "accepted and ignored"

// Pastes axis and suffix into the parameter name, such as CONFIG_X_MOTOR_GPIO_A, and picks the
// description by suffix, so both axes share one text and a new suffix needs its own MOTOR_DESC_
// macro. Mode 0644 lets root change a value after load, but that changes motor_params, not the
// latched copy.
#define MOTOR_PARAM(axis, index, suffix, field, type)			\
	module_param_named(CONFIG_##axis##_MOTOR_##suffix,		\
			   motor_params[index].field, type, 0644);	\
	MODULE_PARM_DESC(CONFIG_##axis##_MOTOR_##suffix, MOTOR_DESC_##suffix)

MOTOR_PARAM(X, 0, SUPPORT, support, int);
MOTOR_PARAM(X, 0, INTERFACE, interface, int);
MOTOR_PARAM(X, 0, GPIO_A, gpio[0], int);
MOTOR_PARAM(X, 0, GPIO_B, gpio[1], int);
MOTOR_PARAM(X, 0, GPIO_C, gpio[2], int);
MOTOR_PARAM(X, 0, GPIO_D, gpio[3], int);
MOTOR_PARAM(X, 0, GPIO_OPP, gpio_opp, int);
MOTOR_PARAM(X, 0, MAX_SPEED, max_speed, ushort);
MOTOR_PARAM(X, 0, DIRECTION, direction, int);
MOTOR_PARAM(X, 0, FORWARD_DIRECTION, forward_direction, int);
MOTOR_PARAM(X, 0, MODEL, model, charp);
MOTOR_PARAM(X, 0, START_ANGLE, start_angle, short);
MOTOR_PARAM(X, 0, END_ANGLE, end_angle, short);
MOTOR_PARAM(X, 0, PHY_START_ANGLE, phy_start_angle, short);
MOTOR_PARAM(X, 0, PHY_END_ANGLE, phy_end_angle, short);
MOTOR_PARAM(X, 0, CONSTRUCT_MASTER_TEETH, master_teeth, ushort);
MOTOR_PARAM(X, 0, CONSTRUCT_SLAVE_TEETH, slave_teeth, ushort);
MOTOR_PARAM(X, 0, ACC_AND_DEC_DISABLE, acc_and_dec_disable, int);
MOTOR_PARAM(X, 0, PWM_SET, pwm_set, int);

MOTOR_PARAM(Y, 1, SUPPORT, support, int);
MOTOR_PARAM(Y, 1, INTERFACE, interface, int);
MOTOR_PARAM(Y, 1, GPIO_A, gpio[0], int);
MOTOR_PARAM(Y, 1, GPIO_B, gpio[1], int);
MOTOR_PARAM(Y, 1, GPIO_C, gpio[2], int);
MOTOR_PARAM(Y, 1, GPIO_D, gpio[3], int);
MOTOR_PARAM(Y, 1, GPIO_OPP, gpio_opp, int);
MOTOR_PARAM(Y, 1, MAX_SPEED, max_speed, ushort);
MOTOR_PARAM(Y, 1, DIRECTION, direction, int);
MOTOR_PARAM(Y, 1, FORWARD_DIRECTION, forward_direction, int);
MOTOR_PARAM(Y, 1, MODEL, model, charp);
MOTOR_PARAM(Y, 1, START_ANGLE, start_angle, short);
MOTOR_PARAM(Y, 1, END_ANGLE, end_angle, short);
MOTOR_PARAM(Y, 1, PHY_START_ANGLE, phy_start_angle, short);
MOTOR_PARAM(Y, 1, PHY_END_ANGLE, phy_end_angle, short);
MOTOR_PARAM(Y, 1, CONSTRUCT_MASTER_TEETH, master_teeth, ushort);
MOTOR_PARAM(Y, 1, CONSTRUCT_SLAVE_TEETH, slave_teeth, ushort);
MOTOR_PARAM(Y, 1, ACC_AND_DEC_DISABLE, acc_and_dec_disable, int);
MOTOR_PARAM(Y, 1, PWM_SET, pwm_set, int);

// Entries are positional and must follow the field order of struct motor_model. The gearbox ratio
// is a fraction so that it stays in integers: 223 over 10 stands for 22.3.
static const struct motor_model motor_models[] = {
	{ "24BYJ48_64", 4, 8, 8, 64, 1, 500, 1000 },
	{ "35BYJ46_30", 4, 8, 6, 30, 1, 350, 700 },
	{ "24BYJ48_25", 4, 8, 8, 25, 1, 500, 1000 },
	{ "24BYJ48_32", 4, 8, 8, 32, 1, 500, 1000 },
	{ "35BYJ46_22P3", 4, 8, 12, 223, 10, 1000, 1200 },
};

// gpio_motor_init pairs a configuration with its line record by comparing these names, so both
// records take them from this table, and they must differ and fit MOTOR_NAME_LEN.
static const char * const motor_axis_names[MOTOR_AXES] = {
	"x-motor", "y-motor"
};

static const char * const motor_line_labels[MOTOR_AXES][MOTOR_LINES] = {
	{ "x_A", "x_B", "x_C", "x_D" },
	{ "y_A", "y_B", "y_C", "y_D" },
};

int motor_support[MOTOR_AXES];
struct motor_config motor_configs[MOTOR_AXES];

// Saturates instead of wrapping: 40000 becomes 32767, where a plain conversion would give -25536.
s16 motor_cap_s16(s64 value)
{
	if (value > 32767)
		return 32767;
	if (value < -32768)
		return -32768;
	return value;
}

void motor_latch_config(void)
{
	int i;

	// This also wipes the derived values and the model and hw pointers, so latching has to come
	// before motor_config_derive and gpio_motor_init.
	memset(motor_configs, 0, sizeof(motor_configs));
	for (i = 0; i < MOTOR_AXES; i++) {
		const struct motor_params *p = &motor_params[i];
		struct motor_config *config = &motor_configs[i];

		// An unsupported axis keeps a zeroed configuration with an empty name.
		motor_support[i] = p->support;
		if (!p->support)
			continue;
		snprintf(config->name, sizeof(config->name), "%s",
			 motor_axis_names[i]);
		config->motor_index = i;
		if (p->model) {
			/* Cut names are longer than any model's: no match. */
			snprintf(config->model_name, sizeof(config->model_name),
				 "%s", p->model);
			// Tells a parameter that was never set from one set to an empty text.
			config->has_model_name = true;
		}
		config->phy_start_angle = p->phy_start_angle;
		config->phy_end_angle = p->phy_end_angle;
		config->start_angle = p->start_angle;
		config->end_angle = p->end_angle;
		config->master_teeth = p->master_teeth;
		config->slave_teeth = p->slave_teeth;
		config->acc_and_dec_disable = p->acc_and_dec_disable;
		config->interface = p->interface;
		config->max_speed = p->max_speed;
		config->phase_direction = (s8)p->direction;
		config->forward_direction = (s8)p->forward_direction;
		// Matches the eight half-step patterns the engine cycles through, so the conversions count
		// half steps.
		config->drive_beats = MOTOR_DRIVE_BEATS;
	}
}

void motor_fill_gpio_records(void)
{
	int i, line;

	// Clears the whole hardware record, including its timer and lock, so this must run before
	// gpio_motor_init sets those up.
	memset(motor_hws, 0, sizeof(motor_hws));
	for (i = 0; i < MOTOR_AXES; i++) {
		const struct motor_params *p = &motor_params[i];
		struct motor_hw *hw = &motor_hws[i];
		/* Request the lines at their idle level, not energised. */
		unsigned long flags = p->gpio_opp ? GPIOF_OUT_INIT_HIGH :
						    GPIOF_OUT_INIT_LOW;

		// A skipped axis keeps an empty record name, which matches no configured axis, so
		// gpio_motor_init fails for it.
		if (!motor_support[i] || p->interface != 0)
			continue;
		snprintf(hw->name, sizeof(hw->name), "%s", motor_axis_names[i]);
		for (line = 0; line < MOTOR_LINES; line++) {
			// The record's number is unsigned: a negative parameter turns into a huge value, which
			// gpio_motor_request_lines rejects as above MOTOR_GPIO_MAX.
			hw->gpios[line].gpio = p->gpio[line];
			hw->gpios[line].flags = flags;
			hw->gpios[line].label = motor_line_labels[i][line];
		}
		hw->gpio_opp = p->gpio_opp;
	}
}

// The match is exact, including case. The result points into the static table, so nobody frees it;
// NULL means an absent or unknown name.
const struct motor_model *motor_model_find(const char *name)
{
	size_t i;

	if (!name)
		return NULL;
	for (i = 0; i < ARRAY_SIZE(motor_models); i++)
		if (!strcmp(motor_models[i].name, name))
			return &motor_models[i];
	return NULL;
}

/*
 * Steps for an angle difference in degrees, in 64 bits (realistic gearing
 * overflows 32), kept to the int range so that a caller can see whether the
 * result fits the 16-bit step range.
 */
static int motor_angle_to_steps_wide(const struct motor_config *config,
				     int angle)
{
	const struct motor_model *model = config->model;
	s64 numerator, denominator;

	if (!model)
		return 0;
	// The cast on the first factor makes the whole product 64 bits wide. Beats times teeth is one
	// motor turn, scaled by the gearbox and the outer gears. With 24BYJ48_64, equal gears and 90
	// degrees: 8 * 8 * 90 * 64 / 360 = 1024 steps.
	numerator = (s64)config->drive_beats * model->teeth * angle *
		    model->r_ration * config->slave_teeth;
	denominator = (s64)360 * config->master_teeth * model->r_ration_div;
	// Zero master teeth, the parameter's default, would divide by zero; the result of 0 steps then
	// makes motor_derive_steps refuse the axis.
	if (!denominator)
		return 0;
	// The division truncates toward zero: with 4096 steps per turn, 1 degree gives 11 steps and -1
	// degree gives -11.
	return clamp_t(s64, div64_s64(numerator, denominator), INT_MIN, INT_MAX);
}

/* The same, capped to the 16-bit step range. */
int motor_angle_to_steps(const struct motor_config *config, int angle)
{
	return motor_cap_s16(motor_angle_to_steps_wide(config, angle));
}

/* The step rate that every faster speed is capped to. */
int motor_max_freq(const struct motor_config *config)
{
	const struct motor_model *model = config->model;

	if (!model || !model->beats)
		return 0;
	return model->response_freq * config->drive_beats / model->beats;
}

int motor_speed_to_freq(const struct motor_config *config, u16 speed)
{
	const struct motor_model *model = config->model;
	int fmax, steps;
	s16 s, freq;

	if (!model || !model->beats)
		return 0;
	fmax = motor_max_freq(config);
	s = (s16)speed;
	s = s < 0 ? -s : s;
	steps = motor_angle_to_steps(config, s);
	freq = (s16)steps / 10;
	if (freq > 0 && freq <= fmax)
		return freq;
	/* A slow but positive speed must not run at full speed. */
	if (freq == 0 && steps > 0)
		return 1;
	return fmax;
}

static bool motor_steps_fit(int steps)
{
	return steps >= S16_MIN && steps <= S16_MAX;
}

/*
 * Step values from the angles, computed wide and refused unless they give
 * a sane range: a user range of at least one step inside the mechanical
 * one, all within the 16-bit step range.
 */
static int motor_derive_steps(struct motor_config *config)
{
	int phy_min, phy_max, max_steps;

	// Step 0 lies at the start angle here and at the end angle in the other branch, where the axis
	// is mirrored. With stops at -10 and 110, a range of 0 to 90 and 4096 steps per turn, this
	// branch gives -113 to 1251 and the other -227 to 1137.
	if (config->forward_direction == 1) {
		phy_min = motor_angle_to_steps_wide(config,
			config->phy_start_angle - config->start_angle);
		phy_max = motor_angle_to_steps_wide(config,
			config->phy_end_angle - config->start_angle);
		config->step0_angle = config->start_angle;
	} else {
		phy_min = motor_angle_to_steps_wide(config,
			config->end_angle - config->phy_end_angle);
		phy_max = motor_angle_to_steps_wide(config,
			config->end_angle - config->phy_start_angle);
		config->step0_angle = config->end_angle;
	}
	max_steps = motor_angle_to_steps_wide(config,
		config->end_angle - config->start_angle);
	// max_steps needs no fit test of its own: it is positive and no larger than phy_max, which is
	// tested. The first condition also catches a start angle at or beyond the end angle.
	if (max_steps <= 0 || phy_min > 0 || phy_max < max_steps ||
	    !motor_steps_fit(phy_min) || !motor_steps_fit(phy_max)) {
		pr_err("motor step range error: phy min:%d phy max:%d usr max:%d\n",
		       phy_min, phy_max, max_steps);
		return -EINVAL;
	}
	// The narrowing assignments lose nothing, because the tests above have bounded the values.
	config->phy_min_steps = phy_min;
	config->phy_max_steps = phy_max;
	config->max_steps = max_steps;
	// The limits start out as the whole user range.
	config->limit_min = 0;
	config->limit_max = max_steps;
	return 0;
}

/* Numbers the GPIO layer can never have: a typo, not a missing chip. */
static int motor_check_gpio_numbers(const struct motor_config *config)
{
	const struct motor_params *p = &motor_params[config->motor_index];
	int line;

	if (config->interface != 0)
		return 0;
	for (line = 0; line < MOTOR_LINES; line++) {
		int number = p->gpio[line];

		if (number < 0 || number > MOTOR_GPIO_MAX ||
		    !gpio_is_valid(number)) {
			pr_err("invalid motor gpio %d\n", number);
			return -EINVAL;
		}
	}
	return 0;
}

int motor_config_derive(struct motor_config *config)
{
	const char *model_name = config->has_model_name ?
				 config->model_name : NULL;
	int ret;

	config->model = motor_model_find(model_name);
	if (!config->model) {
		pr_err("motor model %s match failed\n",
		       model_name ? model_name : "(null)");
		return -EINVAL;
	}
	if (config->phy_start_angle > config->start_angle ||
	    config->end_angle > config->phy_end_angle) {
		pr_err("motor angle error: phy start:%d phy end:%d usr start:%d usr end:%d\n",
		       config->phy_start_angle, config->phy_end_angle,
		       config->start_angle, config->end_angle);
		return -EINVAL;
	}
	/* Reported in the signed 16-bit speed of the status record. */
	if (config->max_speed > S16_MAX) {
		pr_err("motor max speed %u above %d\n", config->max_speed,
		       S16_MAX);
		return -EINVAL;
	}
	ret = motor_check_gpio_numbers(config);
	if (ret)
		return ret;
	return motor_derive_steps(config);
}

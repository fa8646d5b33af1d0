import { describe, expect, it } from 'vitest';
import { trapStep } from './focus-trap';

describe('Tab among a dialog’s controls', () => {
	it.each([
		// current, count, backwards → next
		[0, 3, false, 1],
		[2, 3, false, 0],
		[0, 3, true, 2],
		[1, 3, true, 0],
		[-1, 3, false, 0],
		[-1, 3, true, 2],
		[0, 1, false, 0],
		[-1, 0, false, -1],
		[-1, 0, true, -1]
	])('from %i of %i (backwards %s) to %i', (current, count, backwards, next) => {
		expect(trapStep(current, count, backwards)).toBe(next);
	});
});

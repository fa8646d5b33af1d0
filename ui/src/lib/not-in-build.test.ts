import { describe, expect, it } from 'vitest';
import { notInBuild, shownError } from './not-in-build';

describe('answers of commands that are not in this build', () => {
	it.each([
		['`check_update` is not available in this build', true],
		[new Error('`fast_index_status` is not available in this build'), true],
		['the folder is not available in this build', false],
		['`check_update` is not available in this build: because', false],
		['disk full', false]
	])('%s → %s', (e, expected) => {
		expect(notInBuild(e)).toBe(expected);
		expect(shownError(e, (k) => `<${k}>`)).toBe(expected ? '<common.notInBuild>' : e instanceof Error ? e.message : e);
	});
});

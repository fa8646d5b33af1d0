// The rating control's value and keys, and the tray's tag and automatic-tag rules.
import { describe, expect, it } from 'vitest';
import { autoTagGroupShown, ratingForKey, shownRating, tagToAdd } from './rating';

describe('rating control', () => {
	it.each([
		[7, 5],
		[2.9, 2],
		[-1, 0],
		[0, 0],
		[Number.NaN, 0]
	])('value %s shows %i stars', (value, shown) => {
		expect(shownRating(value)).toBe(shown);
	});

	it.each([
		['ArrowRight', 1, 2],
		['ArrowUp', 4, 5],
		['ArrowRight', 5, 1],
		['ArrowLeft', 1, 5],
		['ArrowDown', 3, 2],
		['Home', 4, 1],
		['End', 2, 5],
		['End', 5, 5],
		['Enter', 3, null],
		['a', 3, null]
	])('%s on star %i chooses %s', (key, star, chosen) => {
		expect(ratingForKey(key, star)).toBe(chosen);
	});
});

describe('tray', () => {
	it.each([
		['  beach ', 1, 'beach'],
		['   ', 2, null],
		['', 2, null],
		['sea', 0, null]
	])('tag %j with %i selected', (text, count, tag) => {
		expect(tagToAdd(text, count)).toBe(tag);
	});

	it.each([
		[1, true, 0, false],
		[2, true, 0, true],
		[1, true, 3, true],
		[0, true, 3, false],
		[2, false, 3, false]
	])('%i selected, review %s, %i tags: group %s', (count, canReview, tags, shown) => {
		expect(autoTagGroupShown(count, canReview, tags)).toBe(shown);
	});
});

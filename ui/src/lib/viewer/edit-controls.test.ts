// The edit panel's controls: tone effects toggled, the effect cards' candidates, the colour
// input's text, and the video trim at the play position.
import { describe, expect, it } from 'vitest';
import { colorText, effectCandidates, playTime, readColor, toggledEffect, trimAtEnd, trimAtStart } from './edit-controls';

describe('effects', () => {
	it('choosing the active tone effect again removes it and its colour; another resets the colour', () => {
		expect(toggledEffect({ effect: 'tint', effect_color: [1, 0, 0], fill: 0.2 }, 'tint')).toEqual({ fill: 0.2 });
		expect(toggledEffect({ effect: 'tint', effect_color: [1, 0, 0] }, 'filtered_bw')).toEqual({ effect: 'filtered_bw' });
	});

	it('the eight candidates: tone cards keep the colour only for the same effect, focus cards keep a focus of their kind', () => {
		const focus = { kind: 'grad' as const, x: 0.5, y: 0.2, size: 0.3, amount: 0.9, color: [1, 1, 1] };
		const c = effectCandidates({ effect: 'tint', effect_color: [0.1, 0.2, 0.3], focus });
		expect(c.map((e) => e.effect)).toEqual(['bw', 'sepia', 'warm', 'tint', 'filtered_bw', 'tint', 'tint', 'tint']);
		expect(c[3].effect_color).toEqual([0.1, 0.2, 0.3]);
		expect(c[0].effect_color).toBeUndefined();
		expect(c[5].focus).toEqual({ kind: 'soft', x: 0.5, y: 0.5, size: 0.5, amount: 0.5 });
		expect(c[6].focus?.kind).toBe('bw');
		expect(c[7].focus).toEqual(focus);
		// the tone card "bw" and the focus card "bw" ask for different pictures
		expect(JSON.stringify(c[0])).not.toBe(JSON.stringify(c[6]));
	});

	it('colours convert between fractions and the colour input', () => {
		expect(colorText([1, 0.82, 0.6])).toBe('#ffd199');
		expect(readColor('#ffd199')).toEqual([1, 0.82, 0.6]);
		expect(readColor('#ff8c00')).toEqual([1, 0.549, 0]);
	});
});

describe('trim', () => {
	it.each([
		['Start at 12.34 s on a 60 s video without trim', trimAtStart(12.34, 60, null), [12.3, 60]],
		['End at 30.0 s without trim', trimAtEnd(30, null), [0, 30]],
		['Start at 59.97 s with [12.3, 60]', trimAtStart(59.97, 60, [12.3, 60]), [60, 60.1]],
		['End before the start pulls the start back', trimAtEnd(5, [12.3, 60]), [4.9, 5]]
	])('%s', (_what, got, want) => {
		expect(got).toEqual(want);
	});

	it('shows minutes and seconds with one decimal', () => {
		expect(playTime(65.31)).toBe('1:05.3');
		expect(playTime(5)).toBe('0:05.0');
		expect(playTime(600)).toBe('10:00.0');
	});
});

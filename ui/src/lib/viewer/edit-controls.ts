// The edit panel's controls as data: the tuning sliders, the effect cards and their
// candidate edits, the effects' default colours and the colour input's text form.
import type { Edit } from '$lib/backend-types';
import { defaultFocus, readFocus, type FocusKind } from './preview-filter';

export type EditTab = 'basic' | 'tuning' | 'effects';
export type SliderField = 'fill' | 'highlights' | 'shadows' | 'temp' | 'saturation' | 'sharpen' | 'glow';
export type ToneEffect = NonNullable<Edit['effect']>;

export const SLIDERS: readonly { field: SliderField; label: string; min: number }[] = [
	{ field: 'fill', label: 'viewer.slider.fill', min: 0 },
	{ field: 'highlights', label: 'viewer.slider.highlights', min: 0 },
	{ field: 'shadows', label: 'viewer.slider.shadows', min: 0 },
	{ field: 'temp', label: 'viewer.slider.temp', min: -1 },
	{ field: 'saturation', label: 'viewer.slider.saturation', min: -1 },
	{ field: 'sharpen', label: 'viewer.slider.sharpen', min: 0 },
	{ field: 'glow', label: 'viewer.slider.glow', min: 0 }
];

export interface EffectCard {
	id: string;
	key: ToneEffect | FocusKind;
	focus: boolean;
	label: string;
}

export const EFFECT_CARDS: readonly EffectCard[] = [
	{ id: 'bw', key: 'bw', focus: false, label: 'viewer.effect.bw' },
	{ id: 'sepia', key: 'sepia', focus: false, label: 'viewer.effect.sepia' },
	{ id: 'warm', key: 'warm', focus: false, label: 'viewer.effect.warm' },
	{ id: 'tint', key: 'tint', focus: false, label: 'viewer.effect.tint' },
	{ id: 'filtered_bw', key: 'filtered_bw', focus: false, label: 'viewer.effect.filteredBw' },
	{ id: 'focus-soft', key: 'soft', focus: true, label: 'viewer.focus.soft' },
	{ id: 'focus-bw', key: 'bw', focus: true, label: 'viewer.focus.bw' },
	{ id: 'focus-grad', key: 'grad', focus: true, label: 'viewer.focus.grad' }
];

export const EFFECT_COLORS: Partial<Record<ToneEffect, [number, number, number]>> = { tint: [1, 0.82, 0.6], filtered_bw: [1, 0.55, 0] };

// A click on a tone card: the same effect again removes it; the colour always goes back
// to the effect's default.
export function toggledEffect(edit: Edit, effect: ToneEffect | FocusKind): Edit {
	const next = { ...edit };
	delete next.effect_color;
	if (edit.effect === effect) delete next.effect;
	else next.effect = effect as ToneEffect;
	return next;
}

// The eight edits the effect cards show.
export function effectCandidates(edit: Edit): Edit[] {
	const working = readFocus(edit.focus);
	return EFFECT_CARDS.map((card) => {
		const c: Edit = { ...edit };
		if (card.focus) {
			const kind = card.key as FocusKind;
			c.focus = (working && working.kind === kind ? working : defaultFocus(kind)) as Edit['focus'];
		} else {
			if (edit.effect !== card.key) delete c.effect_color;
			c.effect = card.key as ToneEffect;
		}
		return c;
	});
}

const hex = (v: number) =>
	Math.round(Math.min(1, Math.max(0, Number(v) || 0)) * 255)
		.toString(16)
		.padStart(2, '0');

export function colorText(c: readonly number[]): string {
	return `#${hex(c[0])}${hex(c[1])}${hex(c[2])}`;
}

export function readColor(text: string): [number, number, number] {
	const channel = (i: number) => Math.round((parseInt(text.slice(1 + 2 * i, 3 + 2 * i), 16) / 255) * 1000) / 1000 || 0;
	return [channel(0), channel(1), channel(2)];
}

// ---- video trim ----

const tenth = (v: number) => Math.round(v * 10) / 10;

// "1:05.3": minutes, then seconds with one decimal padded to four characters.
export function playTime(seconds: number): string {
	const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
	const minutes = Math.floor(s / 60);
	return `${minutes}:${(s - minutes * 60).toFixed(1).padStart(4, '0')}`;
}

// The trim after Start or End at the play position; `trim` is the current one or null.
export function trimAtStart(position: number, duration: number, trim: readonly [number, number] | null): [number, number] {
	const t = tenth(position);
	const end = trim ? trim[1] : tenth(duration);
	return [t, tenth(Math.max(end, t + 0.1))];
}

export function trimAtEnd(position: number, trim: readonly [number, number] | null): [number, number] {
	const t = tenth(position);
	const start = trim ? trim[0] : 0;
	return [tenth(Math.min(start, Math.max(0, t - 0.1))), t];
}

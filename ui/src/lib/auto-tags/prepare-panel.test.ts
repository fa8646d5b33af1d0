// The preparation panel's texts: stages, amounts as sizes or counts, percentages and details.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup, type Locale, type Lookup } from '$lib/i18n/catalogue';
import { sizeText } from '$lib/i18n/format';
import { amountText, detailText, isFinished, preparePercent, stageKey, type PrepareView } from './prepare-panel';

const lookupFor = (locale: Locale): Lookup => (key, params) => lookup(CATALOGUE[locale], key, params, locale);
const en = lookupFor('en');
const ja = lookupFor('ja');
const view = (over: Partial<PrepareView>): PrepareView => ({
	preparing: true,
	prepare_stage: 'model_download',
	prepare_done: 0,
	prepare_total: null,
	prepare_unit: null,
	message: null,
	...over
});

describe('preparation panel texts', () => {
	it('names the known stages and calls any other one "Preparing"', () => {
		expect(en(stageKey('dependencies'))).toBe('Installing required packages');
		expect(ja(stageKey('smoke_test'))).toBe('モデルの動作を確認中');
		expect(en(stageKey('device_ready'))).toBe('Preparing');
		expect(en(stageKey(null))).toBe('Preparing');
		expect(en(stageKey('failed'))).toBe('Automatic tagging setup failed');
		expect([isFinished('complete'), isFinished('cancelled'), isFinished('failed'), isFinished('smoke_test'), isFinished(null)]).toEqual([
			true,
			true,
			true,
			false,
			false
		]);
	});

	it('writes a download as a percentage and two sizes', () => {
		const s = view({ prepare_done: 661_000_000, prepare_total: 1_610_612_736, prepare_unit: 'bytes' });
		expect(preparePercent(s)).toBe(41);
		expect(amountText(s, 'en', en)).toBe('41% · 630.4 MB / 1.5 GB');
		expect(preparePercent(view({ prepare_done: 5, prepare_total: 4 }))).toBe(100);
		expect(preparePercent(view({ prepare_done: 5, prepare_total: 0 }))).toBeNull();
	});

	it('writes bytes without a total as a size from the first byte', () => {
		const amounts = [0, 1, 511, 512, 1024 * 1024].map((n) => amountText(view({ prepare_done: n, prepare_unit: 'bytes' }), 'en', en));
		expect(amounts).toEqual(['', '0 KB', '0 KB', '1 KB', '1.0 MB']);
		expect(sizeText(1536)).toBe('2 KB');
	});

	it('writes other units as grouped counts, files with their label', () => {
		expect(amountText(view({ prepare_done: 1234, prepare_unit: 'files' }), 'en', en)).toBe('1,234 files');
		expect(amountText(view({ prepare_done: 12, prepare_unit: 'files' }), 'ja', ja)).toBe('12 ファイル');
		expect(amountText(view({ prepare_done: 3, prepare_total: 4, prepare_unit: 'files' }), 'en', en)).toBe('75% · 3 / 4 files');
		expect(amountText(view({ prepare_done: 3, prepare_total: 4, prepare_unit: 'steps' }), 'en', en)).toBe('75% · 3 / 4');
		expect(amountText(view({ prepare_done: 0, prepare_unit: 'steps' }), 'en', en)).toBe('');
	});

	it('details the end: ready, resumable, or the back end\'s error', () => {
		expect(detailText(view({ prepare_stage: 'complete', message: 'x' }), en)).toBe('You can now scan for suggestions.');
		expect(detailText(view({ prepare_stage: 'cancelled' }), en)).toBe('You can resume setup when needed.');
		expect(detailText(view({ prepare_stage: 'failed', message: 'Python was not found' }), en)).toBe('Python was not found');
		expect(detailText(view({ prepare_stage: 'failed', message: null }), en)).toBe('');
	});
});

// What preparing automatic tagging will do, told before it starts: never a download that does not
// happen.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup, type Locale, type Lookup } from '$lib/i18n/catalogue';
import { modelPlan, withPlan } from './model-plan';

const words = (locale: Locale): Lookup => (key, params) => lookup(CATALOGUE[locale], key, params, locale);
const none = { source: 'none', folder: null, host: null, bytes: null } as const;

describe('modelPlan', () => {
	it.each([
		['a prepared model', { ...none, source: 'folder', folder: '/models' } as const, true, 'The model is prepared on this computer. Analysis stays on this computer.'],
		['a source folder', { ...none, source: 'folder', folder: '/models' } as const, false, 'Preparing copies the model from /models and sets up its Python environment. Analysis stays on this computer.'],
		[
			'a pinned download',
			{ ...none, source: 'download', host: 'models.example', bytes: 1610612736 } as const,
			false,
			'Preparing downloads the model (1.5 GB) from models.example and sets up its Python environment. Analysis stays on this computer.'
		],
		['no source', none, false, 'No model is installed and no source for it is set, so preparing will stop and say how to give one. Analysis stays on this computer.'],
		['a back end that does not tell', null, false, 'No model is installed and no source for it is set, so preparing will stop and say how to give one. Analysis stays on this computer.']
	])('%s', (_, source, ready, text) => {
		const t = words('en');
		expect(withPlan(t, 'autoTags.modelDescription', modelPlan(source, ready))).toBe(text);
		expect(withPlan(words('ja'), 'setup.autoTagsHint', modelPlan(source, ready))).not.toMatch(/1\.5GB|ダウンロードします。候補/);
	});

	it('the wizard says what will happen, in either language, and no longer promises a download', () => {
		const folder = modelPlan({ ...none, source: 'folder', folder: '/m' }, false);
		expect(withPlan(words('ja'), 'setup.autoTagsHint', folder)).toBe(
			'準備では /m からモデルをコピーし、Python実行環境を用意します。候補は自動で採用されません。対象はここで選んだ画像形式・フォルダです。'
		);
		expect(withPlan(words('en'), 'setup.autoTagsHint', modelPlan(none, false))).not.toMatch(/download/i);
	});
});

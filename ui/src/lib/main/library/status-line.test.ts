// The status bar's text in both languages.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup, type Locale } from '$lib/i18n/catalogue';
import { Selection } from '$lib/library/selection';
import { statusLine } from './status-line';

const t = (locale: Locale) => (key: string, params?: Record<string, unknown>) => lookup(CATALOGUE[locale], key, params as never, locale);

function view(over: Partial<Parameters<typeof statusLine>[1]> = {}, selected: number[] = []) {
	const selection = new Selection();
	selection.ids = new Set(selected);
	return { filterActive: false, counts: { photos: 3, videos: 1, folders: 2 }, metricsDone: false, selection, statusMessage: null, ...over };
}

describe('statusLine', () => {
	it.each([
		['before the first grid', view({ counts: null }), 'Library Loading…', 'ライブラリ 読み込み中…'],
		['the counts', view(), 'Library 3 photos · 1 video / 2 folders', 'ライブラリ 写真 3 枚・動画 1 本 / 2 フォルダ'],
		['a filtered view', view({ filterActive: true, counts: { photos: 0, videos: 0, folders: 0 } }), 'Filtered No matches', '絞り込み中 該当なし'],
		['a selection', view({}, [1, 2]), 'Library 3 photos · 1 video / 2 folders · Selected: 2', 'ライブラリ 写真 3 枚・動画 1 本 / 2 フォルダ · 選択 2 件'],
		[
			'the last action’s message',
			view({ statusMessage: { key: 'page.msg.openFolder', params: { error: 'E' } } }),
			'Library 3 photos · 1 video / 2 folders Could not open the folder: E',
			'ライブラリ 写真 3 枚・動画 1 本 / 2 フォルダ フォルダを開けませんでした: E'
		],
		['the benchmark done', view({ metricsDone: true }), 'Library 3 photos · 1 video / 2 folders · measurement complete', 'ライブラリ 写真 3 枚・動画 1 本 / 2 フォルダ ・計測完了']
	])('%s', (_what, v, en, ja) => {
		expect(statusLine(t('en'), v)).toBe(en);
		expect(statusLine(t('ja'), v)).toBe(ja);
	});

	it('the import’s progress stands between the counts and the selection', () => {
		const importing = { key: 'page.setup.importing', params: { done: 1234, total: 5000 } };
		expect(statusLine(t('en'), view({}, [1]), importing)).toBe('Library 3 photos · 1 video / 2 folders Importing 1,234 / 5,000 items · Selected: 1');
		expect(statusLine(t('ja'), view({}, [1]), importing)).toBe('ライブラリ 写真 3 枚・動画 1 本 / 2 フォルダ 取り込み中 1,234 / 5,000 件 · 選択 1 件');
	});
});

// Photos and videos counted apart from the grid flags, and written as a reader reads
// them in both languages.
import { describe, expect, it } from 'vitest';
import { CATALOGUE, lookup, type Locale, type MessageParams } from '$lib/i18n/catalogue';
import { countMedia, groupMediaCounts, mediaCountText, statusCountsText } from './media-counts';

const VIDEO = 1 << 24;
const t = (locale: Locale) => (key: string, params?: MessageParams) => lookup(CATALOGUE[locale], key, params, locale);
const group = (id: number, count: number) => ({ id, name: `f${id}`, count, taken_at: null });

describe('counting the grid', () => {
	it('counts videos by their flag and photos as the rest', () => {
		expect(countMedia([0, VIDEO, 0, VIDEO | 7, 3])).toEqual({ photos: 3, videos: 2 });
		expect(countMedia([0, VIDEO, 0], 1, 2)).toEqual({ photos: 0, videos: 1 });
		expect(countMedia([])).toEqual({ photos: 0, videos: 0 });
	});

	it('counts each folder group over its run of the grid', () => {
		expect(groupMediaCounts([group(1, 2), group(2, 3)], [0, VIDEO, VIDEO, VIDEO, 0])).toEqual([
			{ photos: 1, videos: 1 },
			{ photos: 1, videos: 2 }
		]);
	});
});

describe('writing counts', () => {
	it.each([
		[{ photos: 1, videos: 0 }, '1 photo', '写真 1 枚'],
		[{ photos: 2, videos: 0 }, '2 photos', '写真 2 枚'],
		[{ photos: 0, videos: 1 }, '1 video', '動画 1 本'],
		[{ photos: 0, videos: 3 }, '3 videos', '動画 3 本'],
		[{ photos: 1500, videos: 1 }, '1,500 photos · 1 video', '写真 1,500 枚・動画 1 本'],
		[{ photos: 0, videos: 0 }, '0 items', '0 件']
	])('%o reads "%s" and "%s"', (counts, english, japanese) => {
		expect(mediaCountText(t('en'), counts)).toBe(english);
		expect(mediaCountText(t('ja'), counts)).toBe(japanese);
	});

	it.each([
		[{ photos: 1, videos: 0, folders: 1 }, false, '1 photo / 1 folder', '写真 1 枚 / 1 フォルダ'],
		[{ photos: 7, videos: 2, folders: 3 }, false, '7 photos · 2 videos / 3 folders', '写真 7 枚・動画 2 本 / 3 フォルダ'],
		[{ photos: 7, videos: 2, folders: 3 }, true, '7 photos · 2 videos / 3 folders', '写真 7 枚・動画 2 本 / 3 フォルダ'],
		[{ photos: 0, videos: 0, folders: 0 }, true, 'No matches', '該当なし'],
		[{ photos: 0, videos: 0, folders: 0 }, false, '0 items / 0 folders', '0 件 / 0 フォルダ']
	])('the status bar counts %o (filtered %s)', (counts, filtered, english, japanese) => {
		expect(statusCountsText(t('en'), counts, filtered)).toBe(english);
		expect(statusCountsText(t('ja'), counts, filtered)).toBe(japanese);
	});
});

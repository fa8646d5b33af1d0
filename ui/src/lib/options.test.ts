// The page's options record: its defaults against the back end's, reading a returned
// record, the values the back end accepts, and the sort helpers.
import { describe, expect, it } from 'vitest';
import {
	chooseMediaSort,
	cloneOptions,
	defaultOptions,
	enabledFormats,
	flipSortDirection,
	isCaptureDateSort,
	isDescendingSort,
	optionsProblem,
	readOptions,
	type AppOptions,
	type MediaSort
} from './options';

// What the back end's get_app_options replies on a fresh data directory.
const BACK_END_DEFAULTS = JSON.parse(
	'{"schema_version":1,"locale":"ja","setup_started":false,"setup_completed":false,"setup_pending_roots":[],"scan_photos":true,' +
		'"auto_tag_on_first_scan":false,"auto_tag_pending_roots":[],"fast_index_preferred":false,"detect_duplicates":true,' +
		'"update_policy":"automatic","slideshow":{"interval_seconds":5,"loop":true,"show_caption":true,"transition":true},' +
		'"printing":{"sizes_cm":[[5.0,8.0],[13.0,18.0],[9.0,13.0],[20.0,25.0],[10.0,15.0]],"high_quality_preview":false,' +
		'"full_resolution":false,"lanczos8":false},"ui":{"effects":true,"help_tags":true,"single_click_exit":false,"skin":"blue",' +
		'"thumbnail_label":"none","media_sort":"taken_at","reverse_sort":false},"formats":{"jpg":true,"jpeg":true,"jpe":true,' +
		'"bmp":true,"gif":true,"png":true,"tga":true,"psd":true,"tiff":true,"tif":true,"tiff_ext":true,"webp":true,"heif":true,' +
		'"heic":true,"heif_ext":true,"raw":true,"cr2":true,"cr3":true,"nef":true,"arw":true,"dng":true,"orf":true,"rw2":true,' +
		'"raf":true,"video":true,"mp4":true,"mov":true,"m4v":true,"avi":true,"mkv":true,"mts":true,"m2ts":true,"video_3gp":true,' +
		'"wmv":true},"face_detection_enabled":true,"face_suggestions_enabled":true,"face_group_threshold":75,' +
		'"face_suggestion_threshold":85,"search_tag_suggestions":true,"auto_tag_review_roots":[]}'
);

function withChange(change: (o: AppOptions) => void): AppOptions {
	const o = cloneOptions(defaultOptions);
	change(o);
	return o;
}

describe('defaultOptions', () => {
	it("equals the back end's defaults field for field", () => {
		expect(defaultOptions).toEqual(BACK_END_DEFAULTS);
	});

	it('is passed the back end’s checks as it is', () => {
		expect(optionsProblem(cloneOptions(defaultOptions))).toBeNull();
	});

	it('cannot be changed through a copy', () => {
		const copy = cloneOptions(defaultOptions);
		copy.ui.skin = 'dark';
		copy.printing.sizes_cm[0][0] = 99;
		expect(defaultOptions.ui.skin).toBe('blue');
		expect(defaultOptions.printing.sizes_cm[0][0]).toBe(5);
	});
});

describe('readOptions', () => {
	it('takes a whole record as it came', () => {
		const record = withChange((o) => {
			o.locale = 'en';
			o.ui.skin = 'dark';
		});
		expect(readOptions(JSON.parse(JSON.stringify(record)))).toEqual({ ok: true, options: record });
	});

	it('fills missing fields, at any depth, with their defaults', () => {
		const read = readOptions({ locale: 'en', ui: { skin: 'green' } });
		expect(read.ok && read.options.locale).toBe('en');
		expect(read.ok && read.options.ui).toEqual({ ...defaultOptions.ui, skin: 'green' });
		expect(read.ok && read.options.formats).toEqual(defaultOptions.formats);
	});

	it('keeps fields it does not know, so a record sent back drops nothing', () => {
		const read = readOptions({ ...BACK_END_DEFAULTS, future_flag: 3, ui: { ...BACK_END_DEFAULTS.ui, later: 'x' } });
		expect(read.ok && (read.options as unknown as Record<string, unknown>).future_flag).toBe(3);
		expect(read.ok && (read.options.ui as unknown as Record<string, unknown>).later).toBe('x');
	});

	it.each([
		['not an object', null, /not an object/],
		['a list', [], /not an object/],
		['a text where a flag belongs', { scan_photos: 'yes' }, /scan_photos/],
		['a nested field of the wrong type', { ui: { effects: 1 } }, /ui\.effects/],
		['a record where an object belongs', { slideshow: 5 }, /slideshow/],
		['a non-finite number', { face_group_threshold: Number.NaN }, /face_group_threshold/],
		['a print size that is not a pair', { printing: { sizes_cm: [[1, 2, 3]] } }, /printing\.sizes_cm/],
		['a root list with a number', { setup_pending_roots: ['/a', 2] }, /setup_pending_roots/]
	])('refuses %s', (_case, value, error) => {
		const read = readOptions(value);
		expect(read.ok).toBe(false);
		if (!read.ok) expect(read.error).toMatch(error);
	});
});

describe('optionsProblem', () => {
	it.each<[string, (o: AppOptions) => void, string]>([
		['schema version 2', (o) => (o.schema_version = 2), 'options.unsupported_schema'],
		['locale "fr"', (o) => ((o as { locale: string }).locale = 'fr'), 'options.invalid_locale'],
		['update policy "weekly"', (o) => ((o as { update_policy: string }).update_policy = 'weekly'), 'Invalid update policy.'],
		['skin "red"', (o) => ((o.ui as { skin: string }).skin = 'red'), 'options.unsupported_skin'],
		['caption "date"', (o) => ((o.ui as { thumbnail_label: string }).thumbnail_label = 'date'), 'options.unsupported_thumbnail_label'],
		['group threshold 101', (o) => (o.face_group_threshold = 101), 'options.invalid_face_threshold'],
		['suggestion threshold -1', (o) => (o.face_suggestion_threshold = -1), 'options.invalid_face_threshold'],
		['interval 0', (o) => (o.slideshow.interval_seconds = 0), 'options.invalid_slideshow_interval'],
		['interval 3601', (o) => (o.slideshow.interval_seconds = 3601), 'options.invalid_slideshow_interval'],
		['four print sizes', (o) => o.printing.sizes_cm.pop(), 'options.invalid_print_sizes'],
		['a print size of 0.5 cm', (o) => (o.printing.sizes_cm[2] = [0.5, 10]), 'options.invalid_print_sizes'],
		['a print size of 101 cm', (o) => (o.printing.sizes_cm[2] = [10, 101]), 'options.invalid_print_sizes'],
		['no format left', (o) => { for (const k of Object.keys(o.formats)) o.formats[k as keyof typeof o.formats] = false; }, 'options.no_enabled_formats'],
		['photos off and the video group off', (o) => { o.scan_photos = false; o.formats.video = false; }, 'options.no_enabled_formats'],
		['two faults: the first listed wins', (o) => { o.ui.skin = 'x' as never; o.slideshow.interval_seconds = 0; }, 'options.unsupported_skin']
	])('%s is refused with %s', (_case, change, key) => {
		expect(optionsProblem(withChange(change))?.key).toBe(key);
	});

	it.each<[string, (o: AppOptions) => void]>([
		['interval 1', (o) => (o.slideshow.interval_seconds = 1)],
		['interval 3600', (o) => (o.slideshow.interval_seconds = 3600)],
		['thresholds 0 and 100', (o) => { o.face_group_threshold = 0; o.face_suggestion_threshold = 100; }],
		['print sizes of 1 and 100 cm', (o) => (o.printing.sizes_cm[0] = [1, 100])],
		['only videos', (o) => (o.scan_photos = false)]
	])('%s is accepted', (_case, change) => {
		expect(optionsProblem(withChange(change))).toBeNull();
	});
});

describe('enabledFormats', () => {
	it.each<[string, (o: AppOptions) => void, string[], string[]]>([
		['a group switch gates its members', (o) => (o.formats.tiff = false), ['jpg'], ['tif', 'tiff_ext']],
		['a member alone can be off', (o) => (o.formats.heic = false), ['heif_ext'], ['heic']],
		['photos off leaves the videos', (o) => (o.scan_photos = false), ['mp4', 'wmv'], ['jpg', 'cr2', 'webp']],
		['the video group off', (o) => (o.formats.video = false), ['jpg'], ['mp4', 'video_3gp']]
	])('%s', (_case, change, present, absent) => {
		const on = enabledFormats(withChange(change));
		for (const k of present) expect(on).toContain(k);
		for (const k of absent) expect(on).not.toContain(k);
		expect(on).not.toContain('tiff');
		expect(on).not.toContain('video');
	});
});

describe('sort helpers', () => {
	it.each<[MediaSort, boolean, boolean]>([
		['added', false, true],
		['rating', false, true],
		['taken_at', false, false],
		['filename', false, false],
		['size', false, false],
		['added', true, false],
		['rating', true, false],
		['taken_at', true, true],
		['filename', true, true],
		['size', true, true]
	])('%s with reverse %s runs descending: %s', (sort, reverse, descending) => {
		expect(isDescendingSort(sort, reverse)).toBe(descending);
	});

	it('groups by folder only under the capture-date order', () => {
		expect(['taken_at', 'added', 'filename', 'size', 'rating'].filter((s) => isCaptureDateSort(s as MediaSort))).toEqual(['taken_at']);
	});

	it.each<[string, MediaSort, boolean, MediaSort, { mediaSort: MediaSort; reverseSort: boolean } | null]>([
		['rating resets the direction', 'taken_at', true, 'rating', { mediaSort: 'rating', reverseSort: false }],
		['added resets the direction', 'size', true, 'added', { mediaSort: 'added', reverseSort: false }],
		['size keeps the direction', 'rating', true, 'size', { mediaSort: 'size', reverseSort: true }],
		['filename keeps the direction', 'taken_at', false, 'filename', { mediaSort: 'filename', reverseSort: false }],
		['the order shown sends nothing', 'filename', true, 'filename', null],
		['rating again, unreversed, sends nothing', 'rating', false, 'rating', null],
		['rating again while reversed turns the reverse off', 'rating', true, 'rating', { mediaSort: 'rating', reverseSort: false }]
	])('%s', (_case, current, reverse, choice, expected) => {
		expect(chooseMediaSort({ media_sort: current, reverse_sort: reverse }, choice)).toEqual(expected);
	});

	it('the direction control keeps the order and flips the direction', () => {
		expect(flipSortDirection({ media_sort: 'size', reverse_sort: false })).toEqual({ mediaSort: 'size', reverseSort: true });
		expect(flipSortDirection({ media_sort: 'added', reverse_sort: true })).toEqual({ mediaSort: 'added', reverseSort: false });
	});
});

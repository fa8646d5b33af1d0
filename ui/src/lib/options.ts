// The page's copy of the options record: its defaults (equal to the back end's, field
// for field), the check of a record that the back end returned, the check the page runs
// before sending one, and the two helpers that read the sort fields.

export type Skin = 'blue' | 'green' | 'dark';
export type ThumbnailLabel = 'none' | 'filename' | 'resolution' | 'tags';
export type MediaSort = 'taken_at' | 'added' | 'filename' | 'size' | 'rating';
export type UpdatePolicy = 'automatic' | 'notify' | 'manual';

export const SKINS: readonly Skin[] = ['blue', 'green', 'dark'];
export const THUMBNAIL_LABELS: readonly ThumbnailLabel[] = ['none', 'filename', 'resolution', 'tags'];
export const MEDIA_SORTS: readonly MediaSort[] = ['taken_at', 'added', 'filename', 'size', 'rating'];
export const UPDATE_POLICIES: readonly UpdatePolicy[] = ['automatic', 'notify', 'manual'];

export interface SlideshowOptions {
	interval_seconds: number;
	loop: boolean;
	show_caption: boolean;
	transition: boolean;
}

export interface PrintOptions {
	sizes_cm: [number, number][];
	high_quality_preview: boolean;
	full_resolution: boolean;
	lanczos8: boolean;
}

export interface UiOptions {
	effects: boolean;
	help_tags: boolean;
	single_click_exit: boolean;
	skin: Skin;
	thumbnail_label: ThumbnailLabel;
	media_sort: MediaSort;
	reverse_sort: boolean;
}

// In the record's order: photo extensions, the TIFF, HEIF and RAW groups, then videos.
export const FORMAT_KEYS = [
	'jpg', 'jpeg', 'jpe', 'bmp', 'gif', 'png', 'tga', 'psd',
	'tiff', 'tif', 'tiff_ext',
	'webp',
	'heif', 'heic', 'heif_ext',
	'raw', 'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'rw2', 'raf',
	'video', 'mp4', 'mov', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', 'video_3gp', 'wmv'
] as const;
export type FormatKey = (typeof FORMAT_KEYS)[number];
export type FormatOptions = Record<FormatKey, boolean>;

export interface AppOptions {
	locale: 'ja' | 'en';
	schema_version: number;
	setup_started: boolean;
	setup_completed: boolean;
	setup_pending_roots: string[];
	scan_photos: boolean;
	auto_tag_on_first_scan: boolean;
	auto_tag_pending_roots: string[];
	fast_index_preferred: boolean;
	detect_duplicates: boolean;
	update_policy: UpdatePolicy;
	slideshow: SlideshowOptions;
	printing: PrintOptions;
	ui: UiOptions;
	formats: FormatOptions;
	face_detection_enabled: boolean;
	face_suggestions_enabled: boolean;
	face_group_threshold: number;
	face_suggestion_threshold: number;
	search_tag_suggestions: boolean;
	// Roots whose first-scan suggestions wait to be reviewed.
	auto_tag_review_roots: string[];
}

function allFormats(on: boolean): FormatOptions {
	return Object.fromEntries(FORMAT_KEYS.map((k) => [k, on])) as FormatOptions;
}

function deepFreeze<T>(value: T): T {
	if (value && typeof value === 'object') {
		for (const v of Object.values(value)) deepFreeze(v);
		Object.freeze(value);
	}
	return value;
}

export const defaultOptions: Readonly<AppOptions> = deepFreeze({
	locale: 'ja',
	schema_version: 1,
	setup_started: false,
	setup_completed: false,
	setup_pending_roots: [],
	scan_photos: true,
	auto_tag_on_first_scan: false,
	auto_tag_pending_roots: [],
	fast_index_preferred: false,
	detect_duplicates: true,
	update_policy: 'automatic',
	slideshow: { interval_seconds: 5, loop: true, show_caption: true, transition: true },
	printing: {
		sizes_cm: [
			[5, 8],
			[13, 18],
			[9, 13],
			[20, 25],
			[10, 15]
		],
		high_quality_preview: false,
		full_resolution: false,
		lanczos8: false
	},
	ui: {
		effects: true,
		help_tags: true,
		single_click_exit: false,
		skin: 'blue',
		thumbnail_label: 'none',
		media_sort: 'taken_at',
		reverse_sort: false
	},
	formats: allFormats(true),
	face_detection_enabled: true,
	face_suggestions_enabled: true,
	face_group_threshold: 75,
	face_suggestion_threshold: 85,
	search_tag_suggestions: true,
	auto_tag_review_roots: []
} satisfies AppOptions);

// Options are plain JSON data; a JSON copy also works on reactive proxies of the record.
function jsonCopy<T>(value: T): T {
	return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

export function cloneOptions(o: Readonly<AppOptions>): AppOptions {
	return jsonCopy(o) as AppOptions;
}

// ---- reading a record that the back end returned ----

type Shape = 'boolean' | 'number' | 'string' | 'strings' | 'pairs' | { [field: string]: Shape };

const SHAPE: { [field: string]: Shape } = {
	locale: 'string',
	schema_version: 'number',
	setup_started: 'boolean',
	setup_completed: 'boolean',
	setup_pending_roots: 'strings',
	scan_photos: 'boolean',
	auto_tag_on_first_scan: 'boolean',
	auto_tag_pending_roots: 'strings',
	fast_index_preferred: 'boolean',
	detect_duplicates: 'boolean',
	update_policy: 'string',
	slideshow: { interval_seconds: 'number', loop: 'boolean', show_caption: 'boolean', transition: 'boolean' },
	printing: { sizes_cm: 'pairs', high_quality_preview: 'boolean', full_resolution: 'boolean', lanczos8: 'boolean' },
	ui: {
		effects: 'boolean',
		help_tags: 'boolean',
		single_click_exit: 'boolean',
		skin: 'string',
		thumbnail_label: 'string',
		media_sort: 'string',
		reverse_sort: 'boolean'
	},
	formats: Object.fromEntries(FORMAT_KEYS.map((k) => [k, 'boolean' as const])),
	face_detection_enabled: 'boolean',
	face_suggestions_enabled: 'boolean',
	face_group_threshold: 'number',
	face_suggestion_threshold: 'number',
	search_tag_suggestions: 'boolean',
	auto_tag_review_roots: 'strings'
};

function isObject(v: unknown): v is Record<string, unknown> {
	return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function fits(value: unknown, shape: Shape): boolean {
	switch (shape) {
		case 'boolean':
			return typeof value === 'boolean';
		case 'number':
			return typeof value === 'number' && Number.isFinite(value);
		case 'string':
			return typeof value === 'string';
		case 'strings':
			return Array.isArray(value) && value.every((s) => typeof s === 'string');
		case 'pairs':
			return Array.isArray(value) && value.every((p) => Array.isArray(p) && p.length === 2 && p.every((n) => typeof n === 'number'));
		default:
			return isObject(value);
	}
}

function merge(value: Record<string, unknown>, shape: { [field: string]: Shape }, defaults: Record<string, unknown>, path: string): Record<string, unknown> | string {
	const out: Record<string, unknown> = {};
	for (const [field, s] of Object.entries(shape)) {
		const where = path ? `${path}.${field}` : field;
		if (!(field in value) || value[field] === undefined) {
			out[field] = jsonCopy(defaults[field]);
			continue;
		}
		const v = value[field];
		if (!fits(v, s)) return `the options field ${where} has the wrong type`;
		if (typeof s === 'object') {
			const inner = merge(v as Record<string, unknown>, s, defaults[field] as Record<string, unknown>, where);
			if (typeof inner === 'string') return inner;
			out[field] = inner;
		} else {
			out[field] = jsonCopy(v);
		}
	}
	// A field this page does not know goes back to the back end as it came.
	for (const field of Object.keys(value)) {
		if (!(field in shape)) out[field] = jsonCopy(value[field]);
	}
	return out;
}

// A record from the back end: missing fields take their defaults, fields the page does
// not know are kept (the page drops none when it sends the record back), and a field
// of the wrong type makes the whole record an error.
export function readOptions(value: unknown): { ok: true; options: AppOptions } | { ok: false; error: string } {
	if (!isObject(value)) return { ok: false, error: 'the options record is not an object' };
	const merged = merge(value, SHAPE, defaultOptions as unknown as Record<string, unknown>, '');
	if (typeof merged === 'string') return { ok: false, error: merged };
	return { ok: true, options: merged as unknown as AppOptions };
}

// ---- the values the back end accepts ----

export const PHOTO_FORMATS: readonly FormatKey[] = [
	'jpg', 'jpeg', 'jpe', 'bmp', 'gif', 'png', 'tga', 'psd', 'tif', 'tiff_ext', 'webp', 'heic', 'heif_ext',
	'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'rw2', 'raf'
];
// The extension switches as the dialogs offer them, in their order, with their labels.
export const PHOTO_TYPE_CHOICES: readonly (readonly [FormatKey, string])[] = [
	['jpg', '.jpg'], ['jpeg', '.jpeg'], ['jpe', '.jpe'], ['png', '.png'], ['gif', '.gif'], ['bmp', '.bmp'], ['webp', '.webp'],
	['tga', '.tga'], ['psd', '.psd'], ['tif', '.tif'], ['tiff_ext', '.tiff'], ['heic', '.heic'], ['heif_ext', '.heif'],
	['cr2', '.cr2'], ['cr3', '.cr3'], ['nef', '.nef'], ['arw', '.arw'], ['dng', '.dng'], ['orf', '.orf'], ['rw2', '.rw2'], ['raf', '.raf']
];
export const VIDEO_TYPE_CHOICES: readonly (readonly [FormatKey, string])[] = [
	['mp4', '.mp4'], ['mov', '.mov'], ['m4v', '.m4v'], ['avi', '.avi'], ['mkv', '.mkv'], ['mts', '.mts'], ['m2ts', '.m2ts'],
	['video_3gp', '.3gp'], ['wmv', '.wmv']
];
// The group switches and the extensions each one gates.
export const FORMAT_GROUPS = {
	tiff: ['tiff', 'tif', 'tiff_ext'],
	heif: ['heif', 'heic', 'heif_ext'],
	raw: ['raw', 'cr2', 'cr3', 'nef', 'arw', 'dng', 'orf', 'rw2', 'raf']
} as const satisfies Record<string, readonly FormatKey[]>;

const GROUP_OF: Partial<Record<FormatKey, FormatKey>> = {
	tif: 'tiff', tiff_ext: 'tiff', heic: 'heif', heif_ext: 'heif',
	cr2: 'raw', cr3: 'raw', nef: 'raw', arw: 'raw', dng: 'raw', orf: 'raw', rw2: 'raw', raf: 'raw',
	mp4: 'video', mov: 'video', m4v: 'video', avi: 'video', mkv: 'video', mts: 'video', m2ts: 'video', video_3gp: 'video', wmv: 'video'
};
const VIDEO_FORMATS: readonly FormatKey[] = ['mp4', 'mov', 'm4v', 'avi', 'mkv', 'mts', 'm2ts', 'video_3gp', 'wmv'];

// The extension switches that are in effect once the group switches and `scan_photos` apply.
export function enabledFormats(o: Pick<AppOptions, 'formats' | 'scan_photos'>): FormatKey[] {
	const on = (k: FormatKey) => o.formats[k] && (GROUP_OF[k] === undefined || o.formats[GROUP_OF[k]!]);
	const photos = o.scan_photos ? PHOTO_FORMATS.filter(on) : [];
	return [...photos, ...VIDEO_FORMATS.filter(on)];
}

function validPrintSizes(sizes: unknown): boolean {
	return (
		Array.isArray(sizes) &&
		sizes.length === 5 &&
		sizes.every((p) => Array.isArray(p) && p.length === 2 && p.every((n) => typeof n === 'number' && Number.isFinite(n) && n >= 1 && n <= 100))
	);
}

// The back end's rules, first failure first, as the message key it would answer with
// (the update policy has a plain text there instead of a key). Null when acceptable.
export function optionsProblem(o: AppOptions): { key: string; params?: Record<string, string | number> } | null {
	if (o.schema_version !== 1) return { key: 'options.unsupported_schema', params: { version: o.schema_version } };
	if (o.locale !== 'ja' && o.locale !== 'en') return { key: 'options.invalid_locale' };
	if (!UPDATE_POLICIES.includes(o.update_policy)) return { key: 'Invalid update policy.' };
	if (!SKINS.includes(o.ui.skin)) return { key: 'options.unsupported_skin' };
	if (!THUMBNAIL_LABELS.includes(o.ui.thumbnail_label)) return { key: 'options.unsupported_thumbnail_label' };
	const threshold = (n: number) => Number.isInteger(n) && n >= 0 && n <= 100;
	if (!threshold(o.face_group_threshold) || !threshold(o.face_suggestion_threshold)) return { key: 'options.invalid_face_threshold' };
	const interval = o.slideshow.interval_seconds;
	if (!Number.isInteger(interval) || interval < 1 || interval > 3600) return { key: 'options.invalid_slideshow_interval' };
	if (!validPrintSizes(o.printing.sizes_cm)) return { key: 'options.invalid_print_sizes' };
	if (enabledFormats(o).length === 0) return { key: 'options.no_enabled_formats' };
	return null;
}

// ---- the sort fields ----

export function isCaptureDateSort(sort: MediaSort): boolean {
	return sort === 'taken_at';
}

// "added" and "rating" run newest / most stars first unless reversed; the others run
// ascending unless reversed.
export function isDescendingSort(sort: MediaSort, reverse: boolean): boolean {
	const descendingByDefault = sort === 'added' || sort === 'rating';
	return descendingByDefault !== reverse;
}

export interface MediaSortArgs {
	mediaSort: MediaSort;
	reverseSort: boolean;
}

// What choosing an order sends: "added" and "rating" start unreversed, the others keep
// the direction; nothing when the pair is unchanged.
export function chooseMediaSort(ui: Pick<UiOptions, 'media_sort' | 'reverse_sort'>, choice: MediaSort): MediaSortArgs | null {
	const reverseSort = choice === 'added' || choice === 'rating' ? false : ui.reverse_sort;
	if (choice === ui.media_sort && reverseSort === ui.reverse_sort) return null;
	return { mediaSort: choice, reverseSort };
}

// The direction control keeps the order and flips the direction.
export function flipSortDirection(ui: Pick<UiOptions, 'media_sort' | 'reverse_sort'>): MediaSortArgs {
	return { mediaSort: ui.media_sort, reverseSort: !ui.reverse_sort };
}

// The page's pictograms as stroke drawings in a 24 by 24 box. Each is a list of SVG
// shapes; the icon component draws them in the text colour of its surroundings.

export type Shape =
	| { tag: 'path'; d: string; class?: string; fill?: string; 'fill-opacity'?: number; stroke?: string }
	| { tag: 'circle'; cx: number; cy: number; r: number }
	| { tag: 'rect'; x: number; y: number; width: number; height: number; rx?: number }
	| { tag: 'line'; x1: number; y1: number; x2: number; y2: number };

export const ICON_NAMES = [
	'folder', 'library', 'search', 'photo', 'video', 'star', 'pin', 'people', 'tag', 'export', 'rotate-left', 'rotate-right',
	'grid', 'rows', 'chevron-down', 'chevron-right', 'close', 'slideshow', 'edit', 'info', 'check', 'trash', 'sort-asc', 'sort-desc'
] as const;

export type IconName = (typeof ICON_NAMES)[number];

export const ICONS: Readonly<Record<IconName, readonly Shape[]>> = {
	folder: [
		{ tag: 'path', d: 'M3.5 8.5h17v9.5a1.5 1.5 0 0 1-1.5 1.5H5a1.5 1.5 0 0 1-1.5-1.5z', class: 'folder-fill', fill: 'currentColor', 'fill-opacity': 0.12, stroke: 'none' },
		{ tag: 'path', d: 'M3.5 18V6a1.5 1.5 0 0 1 1.5-1.5h4.2l2 2.2H19a1.5 1.5 0 0 1 1.5 1.5V18a1.5 1.5 0 0 1-1.5 1.5H5A1.5 1.5 0 0 1 3.5 18z' },
		{ tag: 'path', d: 'M3.5 8.5h17' }
	],
	library: [
		{ tag: 'rect', x: 7, y: 3.5, width: 13.5, height: 13.5, rx: 2 },
		{ tag: 'path', d: 'M4 7.5v11a2 2 0 0 0 2 2h11' },
		{ tag: 'circle', cx: 11.5, cy: 8, r: 1.5 },
		{ tag: 'path', d: 'M7.5 15l3.8-3.8 2.4 2.4 2.2-2.2 4.1 4.1' }
	],
	search: [
		{ tag: 'circle', cx: 10.5, cy: 10.5, r: 6 },
		{ tag: 'line', x1: 15, y1: 15, x2: 20, y2: 20 }
	],
	photo: [
		{ tag: 'rect', x: 3.5, y: 5, width: 17, height: 14, rx: 2 },
		{ tag: 'circle', cx: 8.5, cy: 9.5, r: 1.6 },
		{ tag: 'path', d: 'M3.5 16.5l5-5 3.5 3.5 2.5-2.5 6 6' }
	],
	video: [
		{ tag: 'rect', x: 3, y: 6, width: 13, height: 12, rx: 2 },
		{ tag: 'path', d: 'M16 10.5l5-3v9l-5-3' },
		{ tag: 'path', d: 'M8 9.5v5l4-2.5z' }
	],
	star: [{ tag: 'path', d: 'M12 3.5l2.6 5.3 5.9.9-4.3 4.1 1 5.8L12 16.9l-5.2 2.7 1-5.8-4.3-4.1 5.9-.9z' }],
	pin: [
		{ tag: 'path', d: 'M12 21s-6.5-5.6-6.5-11a6.5 6.5 0 0 1 13 0c0 5.4-6.5 11-6.5 11z' },
		{ tag: 'circle', cx: 12, cy: 10, r: 2.4 }
	],
	people: [
		{ tag: 'circle', cx: 9, cy: 8.5, r: 3.2 },
		{ tag: 'path', d: 'M3 19.5c.6-3.4 3-5.3 6-5.3s5.4 1.9 6 5.3' },
		{ tag: 'path', d: 'M15 5.6a3 3 0 0 1 0 5.8' },
		{ tag: 'path', d: 'M17 14.6c2.2.6 3.6 2.3 4 4.9' }
	],
	tag: [
		{ tag: 'path', d: 'M3.5 4.5v6.2a1.5 1.5 0 0 0 .44 1.06l8.3 8.3a1.5 1.5 0 0 0 2.12 0l5.6-5.6a1.5 1.5 0 0 0 0-2.12l-8.3-8.3A1.5 1.5 0 0 0 10.7 3.5H4.5a1 1 0 0 0-1 1z' },
		{ tag: 'circle', cx: 8, cy: 8, r: 1.3 }
	],
	export: [
		{ tag: 'path', d: 'M12 15V3.5' },
		{ tag: 'path', d: 'M7.5 8L12 3.5 16.5 8' },
		{ tag: 'path', d: 'M4 13v5.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V13' }
	],
	'rotate-left': [
		{ tag: 'path', d: 'M5.6 8.5A7.5 7.5 0 1 1 4.5 13' },
		{ tag: 'path', d: 'M5.2 3.8v4.9h4.9' }
	],
	'rotate-right': [
		{ tag: 'path', d: 'M18.4 8.5A7.5 7.5 0 1 0 19.5 13' },
		{ tag: 'path', d: 'M18.8 3.8v4.9h-4.9' }
	],
	grid: [
		{ tag: 'rect', x: 4, y: 4, width: 7, height: 7, rx: 1.5 },
		{ tag: 'rect', x: 13, y: 4, width: 7, height: 7, rx: 1.5 },
		{ tag: 'rect', x: 4, y: 13, width: 7, height: 7, rx: 1.5 },
		{ tag: 'rect', x: 13, y: 13, width: 7, height: 7, rx: 1.5 }
	],
	rows: [
		{ tag: 'line', x1: 9, y1: 6, x2: 20, y2: 6 },
		{ tag: 'line', x1: 9, y1: 12, x2: 20, y2: 12 },
		{ tag: 'line', x1: 9, y1: 18, x2: 20, y2: 18 },
		{ tag: 'circle', cx: 4.5, cy: 6, r: 0.6 },
		{ tag: 'circle', cx: 4.5, cy: 12, r: 0.6 },
		{ tag: 'circle', cx: 4.5, cy: 18, r: 0.6 }
	],
	'chevron-down': [{ tag: 'path', d: 'M6 9l6 6 6-6' }],
	'chevron-right': [{ tag: 'path', d: 'M9 6l6 6-6 6' }],
	close: [
		{ tag: 'line', x1: 6, y1: 6, x2: 18, y2: 18 },
		{ tag: 'line', x1: 18, y1: 6, x2: 6, y2: 18 }
	],
	slideshow: [
		{ tag: 'rect', x: 3, y: 4, width: 18, height: 12.5, rx: 1.5 },
		{ tag: 'path', d: 'M12 16.5V20M8 20.5h8' },
		{ tag: 'path', d: 'M10.5 7.8v5.4l4.2-2.7z' }
	],
	edit: [
		{ tag: 'path', d: 'M4 20l1-4.5L15.8 4.7a2 2 0 0 1 2.8 0l.7.7a2 2 0 0 1 0 2.8L8.5 19z' },
		{ tag: 'path', d: 'M14 6.5l3.5 3.5' }
	],
	info: [
		{ tag: 'circle', cx: 12, cy: 12, r: 8.5 },
		{ tag: 'line', x1: 12, y1: 11, x2: 12, y2: 16.5 },
		{ tag: 'circle', cx: 12, cy: 7.8, r: 0.5 }
	],
	check: [
		{ tag: 'rect', x: 3.5, y: 3.5, width: 17, height: 17, rx: 3 },
		{ tag: 'path', d: 'M7.5 12.3l3 3 6-6.3' }
	],
	trash: [
		{ tag: 'path', d: 'M4 6.5h16' },
		{ tag: 'path', d: 'M9.5 6.5V4.5h5v2' },
		{ tag: 'path', d: 'M6 6.5l1 12.5a1.5 1.5 0 0 0 1.5 1.4h7a1.5 1.5 0 0 0 1.5-1.4l1-12.5' },
		{ tag: 'line', x1: 10, y1: 10.5, x2: 10, y2: 16.5 },
		{ tag: 'line', x1: 14, y1: 10.5, x2: 14, y2: 16.5 }
	],
	'sort-asc': [
		{ tag: 'path', d: 'M6.5 19V5M3.5 8l3-3 3 3' },
		{ tag: 'line', x1: 13, y1: 7, x2: 15.5, y2: 7 },
		{ tag: 'line', x1: 13, y1: 12, x2: 18, y2: 12 },
		{ tag: 'line', x1: 13, y1: 17, x2: 20.5, y2: 17 }
	],
	'sort-desc': [
		{ tag: 'path', d: 'M6.5 5v14M3.5 16l3 3 3-3' },
		{ tag: 'line', x1: 13, y1: 7, x2: 20.5, y2: 7 },
		{ tag: 'line', x1: 13, y1: 12, x2: 18, y2: 12 },
		{ tag: 'line', x1: 13, y1: 17, x2: 15.5, y2: 17 }
	]
};

// A name outside the set draws nothing (the frame stays).
export function shapesOf(name: string): readonly Shape[] {
	return Object.prototype.hasOwnProperty.call(ICONS, name) ? ICONS[name as IconName] : [];
}

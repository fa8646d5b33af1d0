// Review groups for the duplicate review's tests: {3 annotated keeper, 1, 2 annotated} and {10, 11}.
import type { DuplicateGroup } from '$lib/backend-types';

export const reviewItem = (id: number, has_annotations = false) => ({
	id,
	filename: `f${id}.jpg`,
	folder: '/p',
	path: `/p/f${id}.jpg`,
	kind: 0 as const,
	size: 10,
	has_annotations
});

export const GROUPS: DuplicateGroup[] = [
	{ keep_id: 3, items: [reviewItem(3, true), reviewItem(1), reviewItem(2, true)] },
	{ keep_id: 10, items: [reviewItem(10), reviewItem(11)] }
];

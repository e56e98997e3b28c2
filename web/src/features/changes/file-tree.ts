// The Files tab's tree and the viewer's text, from what the core lists and reads.

export interface FileTreeNode {
  name: string;
  /** The segments down to this node, joined with "/". */
  path: string;
  isFile: boolean;
  children: FileTreeNode[];
}

type Building = FileTreeNode & { byName: Map<string, Building>; children: Building[] };

function sortTree(nodes: FileTreeNode[]): FileTreeNode[] {
  nodes.sort((a, b) => (a.isFile === b.isFile ? a.name.localeCompare(b.name) : a.isFile ? 1 : -1));
  for (const n of nodes) sortTree(n.children);
  return nodes;
}

function strip(node: Building): FileTreeNode {
  return { name: node.name, path: node.path, isFile: node.isFile, children: node.children.map(strip) };
}

/** Folders before files at every depth, each group in the page's locale order. */
export function buildFileTree(paths: readonly string[]): FileTreeNode[] {
  const root: Building = { name: "", path: "", isFile: false, children: [], byName: new Map() };
  for (const path of paths) {
    const segments = path.split("/");
    let node = root;
    segments.forEach((name, i) => {
      let child = node.byName.get(name);
      if (!child) {
        child = {
          name,
          path: segments.slice(0, i + 1).join("/"),
          isFile: i === segments.length - 1,
          children: [],
          byName: new Map(),
        };
        node.byName.set(name, child);
        node.children.push(child);
      }
      node = child;
    });
  }
  return sortTree(root.children.map(strip));
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** A final newline ends the last line rather than opening an empty one; an empty file is one empty line. */
export function textLines(content: string): string[] {
  const lines = content.split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

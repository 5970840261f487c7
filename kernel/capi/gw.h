/* The kernel's C interface: the only door the front end uses.
 *
 * Plain C types and opaque handles, so the bindings never see a C++ type
 * and nothing thrown inside the kernel reaches the caller.
 *
 * Ownership:
 * - every char* (and buffer) returned is a fresh malloc copy: release it
 *   with gw_free;
 * - every const char* returned, and every pointer inside a gw_batch_view,
 *   is borrowed from the kernel and stays valid while the handle lives;
 * - a function that can fail takes char** err last: on failure *err gets a
 *   malloc copy of the message (when err is not NULL); on success *err is
 *   left as it was.
 * A NULL handle gives 0, NULL or "{}" rather than a crash.
 */
#ifndef VORLIK_KERNEL_CAPI_GW_H
#define VORLIK_KERNEL_CAPI_GW_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct gw_doc gw_doc;

/* One display batch, borrowed from its document. */
typedef struct gw_batch_view {
    const float* positions;   /* three floats per vertex */
    const float* normals;     /* three floats per vertex; NULL when none */
    int32_t vertex_count;
    const uint32_t* indices;  /* three per triangle */
    int32_t index_count;      /* indices, not triangles */
    const float* instances;   /* 16 floats per instance, column-major */
    int32_t instance_count;
    float colour[4];          /* red, green, blue, alpha in 0..1 */
    int32_t kind;             /* 0 metal, 1 gem, anything else neither */
    const char* name;         /* possibly empty, never NULL */
} gw_batch_view;

/* Library */
void gw_free(void* p);
const char* gw_version(void);
char* gw_ops_schema_json(void);
char* gw_roundtrip_3dm(const char* in_path, const char* out_path, int version);
/* A picture file as 8-bit RGB, width x height x 3 bytes, rows from the top
 * (release with gw_free); width and height are written only on success.
 * NULL on failure with the reader's message in *err. */
unsigned char* gw_image_read_rgb(const char* path, int* width, int* height, char** err);

/* Recipe and .3dm documents */
gw_doc* gw_doc_open_3dm(const char* path, char** err);
gw_doc* gw_doc_build_recipe(const char* recipe_json, const char* base_dir, char** report);
void gw_doc_free(gw_doc* h);

char* gw_doc_report_json(gw_doc* h);
char* gw_doc_validate_json(gw_doc* h);

int gw_doc_save_3dm(gw_doc* h, const char* path, int version, char** err);
int gw_doc_export_stl(gw_doc* h, const char* path, char** err);
int gw_doc_export_glb(gw_doc* h, const char* path, char** err);

int gw_doc_part_count(gw_doc* h);
const char* gw_doc_part_name(gw_doc* h, int i);
int gw_doc_export_part_stl(gw_doc* h, int i, const char* path, char** err);

int gw_doc_batch_count(gw_doc* h);
int gw_doc_get_batch(gw_doc* h, int i, gw_batch_view* out);
int gw_doc_bbox(gw_doc* h, double out[6]);

/* Editable models
 *
 * A gw_model is one editable model: commands in and replies out as JSON
 * text, undo and redo, and borrowed views of its display list. Views stay
 * valid until the model changes and the display list is next rebuilt, or
 * until the handle is freed. */
typedef struct gw_model gw_model;

typedef struct gw_mesh_view {
    const float* positions;   /* three floats per vertex */
    const float* normals;     /* three floats per vertex; NULL when none */
    int32_t vertex_count;
    const uint32_t* indices;  /* three per triangle */
    int32_t index_count;
} gw_mesh_view;

typedef struct gw_object_view {
    const char* id;
    uint64_t revision;
    int32_t kind;             /* 0 point, 1 curve, 2 surface, 3 polysurface, 4 mesh, 5 block, 6 other */
    int32_t layer;
    int32_t hidden;
    int32_t locked;
    float colour[4];
    double bbox[6];           /* all 0 when the row has no valid box */
    float xform[16];          /* column-major */
    int32_t part_count;       /* at most 2 */
    const char* part_name[2]; /* keys for gw_model_mesh */
    int32_t part_kind[2];     /* 0 metal, 1 gem, 2 cutter */
    float part_colour[2][4];
    int32_t wire_count;
    int32_t snap_count;
} gw_object_view;

typedef struct gw_snap {
    float x, y, z;
    int32_t kind;             /* 0 to 5 */
} gw_snap;

gw_model* gw_model_new(void);
gw_model* gw_model_open(const char* path, char** err);
/* As gw_model_open, for a model to be looked at: meshes no picture draws
 * (hidden objects, layers not shown) are decoded only when something other
 * than the display list and its meshes first asks for the model; a damaged
 * one then fails that call as a damaged file fails gw_model_open. */
gw_model* gw_model_open_to_view(const char* path, char** err);
void gw_model_free(gw_model* h);
int gw_model_save(gw_model* h, const char* path, int version, char** err);
char* gw_model_command(gw_model* h, const char* command_json);
/* Adds a mesh object, or replaces the mesh of the object the options' "id"
 * names, as one undo step; the reply is JSON text. */
char* gw_model_set_mesh(gw_model* h, const char* options_json, const float* xyz, int vertex_count,
                        const uint32_t* tri, int index_count);
/* The closed mesh of a solid object, without normals; 0 when it has none.
 * The view stays valid until the next successful call on the handle. */
int gw_model_solid_mesh(gw_model* h, const char* id, gw_mesh_view* out);
bool gw_model_undo(gw_model* h);
bool gw_model_redo(gw_model* h);
char* gw_model_history_json(gw_model* h);
uint64_t gw_model_revision(gw_model* h);
char* gw_model_report_json(gw_model* h);
char* gw_model_layers_json(gw_model* h);
int gw_model_object_count(gw_model* h);
int gw_model_object(gw_model* h, int i, gw_object_view* out);
/* The revision of the display-list row whose id is `id` (byte for byte),
 * looked up without building the display list; 0 when there is no such
 * row. */
int gw_model_object_revision(gw_model* h, const char* id, uint64_t* out);
int gw_model_mesh(gw_model* h, const char* key, gw_mesh_view* out);

/* One object of the "list" command's reply, with the members that choose
 * and count it; each text is what the reply's JSON text carries (UTF-8,
 * anything invalid replaced) and may hold NUL bytes, so it comes with its
 * size. */
typedef struct gw_list_entry {
    const char* id;
    size_t id_size;
    const char* type;         /* point, curve, surface, polysurface, mesh, block or other */
    int32_t layer;
    const char* layer_name;   /* NULL when the object's layer does not exist */
    size_t layer_name_size;
    const char* name;
    size_t name_size;
} gw_list_entry;

/* The objects of the "list" command, in its order. Returns their count and
 * points *out at them, or -1; the entries stay valid until the model
 * changes, the next call of this function on the handle, or until the
 * handle is freed. */
int gw_model_list_entries(gw_model* h, const gw_list_entry** out);
const float* gw_model_wire(gw_model* h, int i, int j, int* n);
const gw_snap* gw_model_snaps(gw_model* h, int i, int* n);

#ifdef __cplusplus
}
#endif

#endif

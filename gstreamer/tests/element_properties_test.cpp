// Every element's properties read back their defaults, then each set to a
// value of its own reads back as set: no property reaches another one's
// setting.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A value in the property's range other than its default, told apart by
// `k` from the values given to the element's other properties of its type.
void value_for(GParamSpec *p, int k, GValue *v) {
    // v must come in zeroed; the caller unsets it.
    g_value_init(v, G_PARAM_SPEC_VALUE_TYPE(p));
    if (G_IS_PARAM_SPEC_FLOAT(p)) {
        const GParamSpecFloat *f = G_PARAM_SPEC_FLOAT(p);
        // Distinct and within the range for k from 0 to 63: a range of 0 to 16 gives 0.25, then
        // 0.5.
        g_value_set_float(v, f->minimum + (f->maximum - f->minimum) * float(k + 1) / 64);
    } else if (G_IS_PARAM_SPEC_UINT(p)) {
        const GParamSpecUInt *u = G_PARAM_SPEC_UINT(p);
        // The remainder keeps the result between minimum + 1 and maximum, whatever k is. With a
        // range of 0 to 64, k = 3 gives 4 and k = 64 wraps back to 1. The range must hold more
        // than one value.
        g_value_set_uint(v, u->minimum + 1 + guint(k) % (u->maximum - u->minimum));
    } else if (G_IS_PARAM_SPEC_INT(p)) {
        const GParamSpecInt *i = G_PARAM_SPEC_INT(p);
        g_value_set_int(v, i->minimum + 1 + k % (i->maximum - i->minimum));
    } else if (G_IS_PARAM_SPEC_ENUM(p)) {
        const GEnumClass *e = G_PARAM_SPEC_ENUM(p)->enum_class;
        // k plays no part here or for booleans, so two such properties of one element may get
        // equal values.
        g_value_set_enum(v, e->values[e->n_values - 1].value);
    } else if (G_IS_PARAM_SPEC_BOOLEAN(p)) {
        g_value_set_boolean(v, !G_PARAM_SPEC_BOOLEAN(p)->default_value);
    } else if (G_IS_PARAM_SPEC_STRING(p)) {
        // A color matrix has to be nine numbers, so k goes in as the first of them.
        const std::string text = std::string(p->name) == "color-matrix"
                                     ? std::to_string(k) + ", 0.5, 0, 0, 1, 0, -0.25, 0, 1"
                                     : "/no/such/folder/module-" + std::to_string(k) + ".so";
        g_value_set_string(v, text.c_str());
    } else {
        ADD_FAILURE() << p->name << " is of a type this test does not know";
    }
}

std::string text_of(const GValue *v) {
    gchar *text = gst_value_serialize(v);
    // Serializing can return null, which std::string must not be built from.
    const std::string out = text ? text : "(none)";
    g_free(text);
    return out;
}

TEST(ElementProperties, DefaultsReadBackAndEachPropertyKeepsItsOwnValue) {
    for (const char *name : {"korvandemosaic", "korvancamera", "korvanplanefilter", "korvanyuvtorgb"}) {
        SCOPED_TRACE(name);
        GstElement *element = gst_element_factory_make(name, nullptr);
        ASSERT_NE(element, nullptr);
        guint n = 0;
        GParamSpec **all = g_object_class_list_properties(G_OBJECT_GET_CLASS(element), &n);
        // The list includes inherited properties; those of the base classes are left out. The
        // specs belong to the class, so only the array is freed.
        std::vector<GParamSpec *> own;
        for (guint i = 0; i < n; ++i)
            if (all[i]->owner_type == G_OBJECT_TYPE(element)) own.push_back(all[i]);
        g_free(all);
        EXPECT_GE(own.size(), 2u);  // "module" and "threads" at least

        std::vector<GValue> set(own.size(), G_VALUE_INIT);
        // Each default is read after the earlier properties were set, so a setter that spills into
        // a later property fails here.
        for (size_t k = 0; k < own.size(); ++k) {
            GValue got = G_VALUE_INIT;
            g_value_init(&got, G_PARAM_SPEC_VALUE_TYPE(own[k]));
            g_object_get_property(G_OBJECT(element), own[k]->name, &got);
            EXPECT_TRUE(g_param_value_defaults(own[k], &got)) << own[k]->name;
            g_value_unset(&got);
            value_for(own[k], int(k), &set[k]);
            g_object_set_property(G_OBJECT(element), own[k]->name, &set[k]);
        }
        // A second pass, once everything is set, catches a later setter that overwrote an earlier
        // property.
        for (size_t k = 0; k < own.size(); ++k) {
            GValue got = G_VALUE_INIT;
            g_value_init(&got, G_PARAM_SPEC_VALUE_TYPE(own[k]));
            g_object_get_property(G_OBJECT(element), own[k]->name, &got);
            EXPECT_EQ(gst_value_compare(&got, &set[k]), GST_VALUE_EQUAL)
                << own[k]->name << ": " << text_of(&got) << " read, " << text_of(&set[k]) << " set";
            g_value_unset(&got);
            g_value_unset(&set[k]);
        }
        gst_object_unref(element);
    }
}

}  // namespace
